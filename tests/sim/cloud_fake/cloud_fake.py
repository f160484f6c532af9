#!/usr/bin/env python3
"""Loopback fake of the cloud customer-service OpenAPI and of a chat-completions endpoint.

Tests (running under Wine) and the demo talk to it over plain HTTP on 127.0.0.1. It checks the
requests the way the platform does (v2 secret header or v3 HMAC signature, recomputed from the raw
request target and body), answers from a small in-memory world (apps, sessions, knowledge catalogue,
quota) and keeps a log of every request so tests can assert attempts, waits and signatures.

Everything a test sets up belongs to one app id (cloud routes, chosen by the X-App-Id header) or
one LLM key (the chat route, chosen by the bearer key), so tests running in parallel never see each
other's queues, catalogues or sessions. "demo_app" / "demo-secret" (profile any) and the LLM key
"sk-test" always exist, for the demo and for trying things by hand.

Control endpoints (no path prefix, JSON in and out; bad arguments give 400):
  GET  /_fake/ping                  {"ok":true,"pid":N}
  POST /_fake/reset                 forget everything (only for use by hand)
  POST /_fake/app                   {"app_id","secret","profile":"v3|v2|any|deny","token"?}
                                    (re)creates the app with empty state. Profiles: v3 accepts
                                    only valid signatures (else the sign-marker 401), v2 only the
                                    right X-App-Secret (else the ordinary 401), any either, deny
                                    nothing. A token, when set, must come as X-Channel-Token.
  POST /_fake/llm                   {"key","content"?}: an LLM key; content fixes every answer
  POST /_fake/queue                 {"app_id"|"key","route":R,"responses":[{...},...]}
  POST /_fake/channel               {"app_id","default_reply"?,"replies"?:{words:reply},"sandbox"?,
                                    "channel_type"?,"history"?:[{"sender","content","age_sec"?},...]}:
                                    a message containing words gets that reply; a session made
                                    from then on starts with the history messages (an earlier
                                    conversation of the visitor), age_sec before now
  POST /_fake/clock                 {"app_id","utc_offset_sec"?:N,"zone"?:bool}: the app's
                                    platform writes its created_at in that offset, with the
                                    zone ("Z" or "+08:00") or without it (default 0, true)
  POST /_fake/knowledge             {"app_id","items":[...],"total"?:N,"form"?:"object|array"}
  POST /_fake/me                    {"app_id",...}: members merged into the /me answer
  POST /_fake/session_message       {"session_id","sender"?,"content" or "contents":[...],"created_at"?,
                                     "id" or "ids":[...]? (the platform's message ids; none by default),...}
  GET  /_fake/sessions?app_id=A     {"sessions":{id:[messages]},"visitors":{visitor:id}}
  GET  /_fake/log?app_id=A&key=K&route=R   {"requests":[{seq,time,conn,method,target,route,
                                    app_id,key,headers,body,body_b64,auth},...]}; auth is what
                                    the client sent: v3-ok, v3-bad, v2-ok, v2-bad or none
  POST /_fake/log/clear
  POST /_fake/shutdown

Routes: channel, session, knowledge, search, me, chat. A queued response replaces the normal answer
of one request of its route (auth is still checked and logged):
  {"status":503}                         status with an empty body
  {"status":200,"json":{...}}            JSON body (UTF-8, non-ASCII unescaped)
  {"status":200,"body":"text"}           raw UTF-8 body
  {"status":200,"body_size":N,"fill":"a"} N bytes of filler (oversized bodies)
  {"truncate":true,...}                  announce a longer Content-Length, send half, close
  {"delay_ms":N,...}                     wait before answering (forces client timeouts)
  {"pass":true,"delay_ms":N}             answer normally after the delay

Start: cloud_fake.py --port 18931 [--pidfile F --daemon] ; stop: cloud_fake.py --stop --pidfile F
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback_service import Server, serve, stop  # noqa: E402

SIGN_MARKER_BODY = {"detail": "平台已启用 v3 签名鉴权 OPENAPI_REQUIRE_SIGN"}
BAD_CREDENTIAL_BODY = {"detail": "应用凭证无效"}
BAD_TOKEN_BODY = {"detail": "渠道令牌无效"}

DEFAULT_REPLY = "亲，默认发中通快递，一般48小时内发货。"

# Always present, for the demo and for trying the fake by hand.
DEMO_APP_ID = "demo_app"
DEMO_APP_SECRET = "demo-secret"
DEMO_LLM_KEY = "sk-test"

ROUTES = [
    ("channel", "POST", re.compile(r"^(?P<prefix>.*?)/api/openapi/channels/(?P<cid>[^/?]*)/messages$")),
    ("session", "GET", re.compile(r"^(?P<prefix>.*?)/api/openapi/sessions/(?P<sid>[^/?]*)/messages$")),
    ("search", "GET", re.compile(r"^(?P<prefix>.*?)/api/openapi/knowledge/search$")),
    ("knowledge", "GET", re.compile(r"^(?P<prefix>.*?)/api/openapi/knowledge$")),
    ("me", "GET", re.compile(r"^(?P<prefix>.*?)/api/openapi/me$")),
    ("chat", "POST", re.compile(r"^(?P<prefix>.*?)/chat/completions$")),
]


class Tenant:
    """One registered app: its credentials and everything its requests see."""

    def __init__(self, secret, profile="any", token=""):
        self.secret = secret
        self.profile = profile
        self.token = token
        self.queues = {}
        self.knowledge = {"items": [], "total": None, "form": "object"}
        self.channel = {"default_reply": DEFAULT_REPLY, "sandbox": True, "channel_type": "api"}
        self.me_extra = {}
        self.day_used = 0
        self.utc_offset_sec = 0
        self.zone = True


class LlmAccount:
    def __init__(self, content=None):
        self.content = content
        self.queues = {}


class World:
    """Everything the fake knows; one lock around all of it. Tests running in parallel each
    register their own app id (and LLM key), so their queues, catalogues and logs never mix."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.apps = {DEMO_APP_ID: Tenant(DEMO_APP_SECRET)}
        self.llm = {DEMO_LLM_KEY: LlmAccount()}
        self.log = []
        self.seq = 0
        self.conn_seq = 0
        self.sessions = {}          # session id -> list of messages
        self.session_owner = {}     # session id -> app id
        self.visitor_sessions = {}  # (app id, cid, visitor) -> session id
        self.session_seq = 0
        self.clock = 0.0

    def next_created_at(self, app=None, age_sec=0.0):
        # Strictly increasing, sortable timestamps even for messages added in the same second,
        # written the way the app's platform writes them.
        now = max(time.time(), self.clock + 0.001)
        self.clock = now
        offset = app.utc_offset_sec if app else 0
        stamp = now - age_sec + offset
        text = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(stamp)) + ".%03d" % int((stamp % 1) * 1000)
        if app is None or app.zone:
            sign, minutes = ("+" if offset >= 0 else "-"), abs(int(offset)) // 60
            text += "Z" if offset == 0 else "%s%02d:%02d" % (sign, minutes // 60, minutes % 60)
        return text


WORLD = World()


def json_bytes(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def canonical(ts, nonce, method, target, body):
    return b"\n".join([ts.encode(), nonce.encode(), method.upper().encode(), target.encode("latin-1"), body])


def check_auth(app, headers, method, target, body):
    """Returns (verdict, failure body or None). The verdict names what the client sent."""
    signature = headers.get("X-Signature")
    secret_header = headers.get("X-App-Secret")
    if signature is not None:
        good = False
        if app is not None:
            message = canonical(headers.get("X-Timestamp", ""), headers.get("X-Nonce", ""), method,
                                target, body)
            expect = hmac.new(app.secret.encode("utf-8"), message, hashlib.sha256).hexdigest()
            good = hmac.compare_digest(expect, signature)
        verdict = "v3-ok" if good else "v3-bad"
    elif secret_header is not None:
        good = app is not None and hmac.compare_digest(app.secret.encode("utf-8"),
                                                       secret_header.encode("utf-8", "replace"))
        verdict = "v2-ok" if good else "v2-bad"
    else:
        verdict = "none"
    if app is None or app.profile == "deny":
        return verdict, BAD_CREDENTIAL_BODY
    if app.profile == "v3":
        if verdict != "v3-ok":
            return verdict, SIGN_MARKER_BODY
    elif app.profile == "v2":
        if verdict != "v2-ok":
            return verdict, BAD_CREDENTIAL_BODY
    elif verdict not in ("v3-ok", "v2-ok"):
        return verdict, BAD_CREDENTIAL_BODY
    if app.token and headers.get("X-Channel-Token", "") != app.token:
        return verdict, BAD_TOKEN_BODY
    return verdict, None


def message_record(sender, content, created_at=None, media_type="", media_url="", app=None, age_sec=0.0,
                   message_id=None):
    record = {"sender": sender, "content": content,
              "created_at": WORLD.next_created_at(app, age_sec) if created_at is None else created_at,
              "media_type": media_type, "media_url": media_url}
    if message_id is not None:
        record["id"] = message_id
    return record


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CloudFake/1.0"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        with WORLD.lock:
            WORLD.conn_seq += 1
            self.conn_id = WORLD.conn_seq

    # ---- plumbing -------------------------------------------------------------------------
    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body=b"", truncate=False):
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body) * 2 if truncate else len(body)))
        if truncate:
            self.send_header("Connection", "close")
        self.end_headers()
        if truncate:
            self.wfile.write(body[: max(len(body) // 2, 1)])
            self.wfile.flush()
            self.close_connection = True
        elif body:
            self.wfile.write(body)

    def send_json(self, status, value):
        self.send(status, json_bytes(value))

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def dispatch(self, method):
        body = self.read_body()
        target = self.path
        path, _, query = target.partition("?")
        if path.startswith("/_fake/"):
            return self.control(path, query, body)
        route, match = None, None
        for name, verb, pattern in ROUTES:
            m = pattern.match(path)
            if m and verb == method:
                route, match = name, m
                break
        app_id = self.headers.get("X-App-Id", "")
        key = self.headers.get("Authorization", "")[len("Bearer "):]
        entry = {
            "time": time.time(), "conn": self.conn_id, "method": method, "target": target,
            "route": route or "", "app_id": app_id, "key": key if route == "chat" else "",
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"), "body_b64": base64.b64encode(body).decode(),
            "auth": "",
        }
        canned, failure, owner = None, None, None
        with WORLD.lock:
            WORLD.seq += 1
            entry["seq"] = WORLD.seq
            WORLD.log.append(entry)
            if route == "chat":
                owner = WORLD.llm.get(key)
            elif route is not None:
                owner = WORLD.apps.get(app_id)
                entry["auth"], failure = check_auth(owner, self.headers, method, target, body)
            if owner is not None and owner.queues.get(route):
                canned = owner.queues[route].pop(0)
        if route is None:
            return self.send_json(404, {"detail": "Not Found"})
        if canned is not None:
            if canned.get("delay_ms"):
                time.sleep(canned["delay_ms"] / 1000.0)
            if not canned.get("pass"):
                return self.send_canned(canned)
        if route == "chat":
            return self.chat(owner, body)
        if failure is not None:
            return self.send_json(401, failure)
        return getattr(self, "route_" + route)(owner, app_id, match, query, body)

    def send_canned(self, canned):
        status = canned.get("status", 200)
        if "json" in canned:
            data = json_bytes(canned["json"])
        elif "body_size" in canned:
            fill = canned.get("fill", "a").encode("utf-8") or b"a"
            size = int(canned["body_size"])
            data = (fill * (size // len(fill) + 1))[:size]
        else:
            data = canned.get("body", "").encode("utf-8")
        self.send(status, data, truncate=bool(canned.get("truncate")))

    # ---- cloud routes (auth already passed) -----------------------------------------------
    def route_channel(self, app, app_id, match, query, body):
        try:
            msg = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return self.send_json(422, {"detail": [{"msg": "Invalid JSON body"}]})
        if not isinstance(msg, dict) or not isinstance(msg.get("visitor_id"), str) \
                or not isinstance(msg.get("content"), str):
            return self.send_json(422, {"detail": [{"msg": "Field required"}]})
        with WORLD.lock:
            app.day_used += 1
            key = (app_id, match.group("cid"), msg["visitor_id"])
            sid = WORLD.visitor_sessions.get(key)
            if sid is None:
                WORLD.session_seq += 1
                sid = "sess_%d" % WORLD.session_seq
                WORLD.visitor_sessions[key] = sid
                WORLD.sessions[sid] = [message_record(h.get("sender", "agent"), h["content"], app=app,
                                                      age_sec=float(h.get("age_sec", 0)))
                                       for h in app.channel.get("history") or []]
                WORLD.session_owner[sid] = app_id
            WORLD.sessions[sid].append(message_record("customer", msg["content"], app=app))
            reply = app.channel["default_reply"]
            # "replies": {"words": "answer"}, the first whose words the message contains wins.
            for words, answer_text in (app.channel.get("replies") or {}).items():
                if words in msg["content"]:
                    reply = answer_text
                    break
            if reply:
                WORLD.sessions[sid].append(message_record("ai", reply, app=app))
            answer = {"ok": True, "reply": reply, "session_id": sid,
                      "sandbox": app.channel["sandbox"], "channel_type": app.channel["channel_type"]}
        self.send_json(200, answer)

    def route_session(self, app, app_id, match, query, body):
        sid = urllib.parse.unquote(match.group("sid"))
        with WORLD.lock:
            app.day_used += 1
            items = WORLD.sessions.get(sid) if WORLD.session_owner.get(sid) == app_id else None
            items = None if items is None else [dict(m) for m in items]
        if items is None:
            return self.send_json(404, {"detail": "会话不存在"})
        self.send_json(200, {"items": items})

    def route_knowledge(self, app, app_id, match, query, body):
        q = urllib.parse.parse_qs(query)
        try:
            page = max(int(q.get("page", ["1"])[0]), 1)
            limit = max(int(q.get("limit", ["200"])[0]), 1)
        except ValueError:
            return self.send_json(422, {"detail": [{"msg": "Input should be a valid integer"}]})
        with WORLD.lock:
            app.day_used += 1
            items = app.knowledge["items"]
            chunk = [dict(i) for i in items[(page - 1) * limit: page * limit]]
            total = app.knowledge["total"]
            form = app.knowledge["form"]
        if form == "array":
            return self.send_json(200, chunk)
        self.send_json(200, {"ok": True, "total": len(items) if total is None else total, "page": page,
                             "limit": limit, "items": chunk})

    def route_search(self, app, app_id, match, query, body):
        question = urllib.parse.parse_qs(query, keep_blank_values=True).get("question", [""])[0].strip()
        with WORLD.lock:
            app.day_used += 1
            found = None
            for item in app.knowledge["items"]:
                if item.get("active", True) is False or not item.get("answer"):
                    continue
                lines = [ln for ln in str(item.get("question", "")).splitlines() if ln]
                if question and any(question in ln or ln in question for ln in lines):
                    found = item
                    break
        if found is None:
            return self.send_json(200, {"ok": True, "hit": False})
        self.send_json(200, {"ok": True, "hit": True, "id": found.get("id", 0),
                             "question": found.get("question", ""), "answer": found["answer"],
                             "score": 1.0})

    def route_me(self, app, app_id, match, query, body):
        with WORLD.lock:
            answer = {"app_id": app_id, "name": "鹿鸣集测试应用", "sandbox": True, "active": True,
                      "qps_limit": 10, "day_used": app.day_used, "day_limit": 10000,
                      "day_date": time.strftime("%Y-%m-%d")}
            answer.update(app.me_extra)
        self.send_json(200, answer)

    # ---- chat completions -----------------------------------------------------------------
    def chat(self, account, body):
        if account is None:
            return self.send_json(401, {"error": {"message": "Authentication Fails (no such user)"}})
        try:
            req = json.loads(body.decode("utf-8"))
            last = req["messages"][-1]["content"]
        except (ValueError, KeyError, IndexError, TypeError, UnicodeDecodeError):
            return self.send_json(400, {"error": {"message": "bad request body"}})
        content = account.content
        if content is None:
            marker = "待判断文字：\n"
            if isinstance(last, str) and marker in last:
                text = last.split(marker, 1)[1]
                content = json.dumps({"is_buyer": True, "corrected": text}, ensure_ascii=False)
            elif last == "只回复两个字：正常":
                content = "正常"
            else:
                content = "好的，亲。"
        self.send_json(200, {"id": "chatcmpl-fake", "object": "chat.completion",
                             "model": req.get("model", ""),
                             "choices": [{"index": 0, "message": {"role": "assistant", "content": content},
                                          "finish_reason": "stop"}]})

    # ---- control --------------------------------------------------------------------------
    def control(self, path, query, body):
        try:
            arg = json.loads(body.decode("utf-8")) if body else {}
            out = self.control_locked(path[len("/_fake/"):], urllib.parse.parse_qs(query), arg)
        except (ValueError, UnicodeDecodeError, KeyError, TypeError, AttributeError) as e:
            return self.send_json(400, {"ok": False, "error": "%s: %s" % (type(e).__name__, e)})
        if out is None:
            return self.send_json(404, {"ok": False, "error": "unknown control " + path})
        self.send_json(200, out)

    def control_locked(self, name, q, arg):
        def tenant():
            return WORLD.apps[arg["app_id"]]

        def one(key):
            return q.get(key, [None])[0]

        with WORLD.lock:
            if name == "ping":
                return {"ok": True, "pid": os.getpid()}
            if name == "reset":
                WORLD.reset()
            elif name == "app":
                WORLD.apps[arg["app_id"]] = Tenant(arg["secret"], arg.get("profile", "any"),
                                                   arg.get("token", ""))
            elif name == "llm":
                WORLD.llm[arg["key"]] = LlmAccount(arg.get("content"))
            elif name == "queue":
                owner = WORLD.llm[arg["key"]] if arg["route"] == "chat" else tenant()
                owner.queues.setdefault(arg["route"], []).extend(arg.get("responses", []))
            elif name == "channel":
                tenant().channel.update({k: v for k, v in arg.items() if k != "app_id"})
            elif name == "clock":
                app = tenant()
                app.utc_offset_sec = int(arg.get("utc_offset_sec", 0))
                app.zone = bool(arg.get("zone", True))
            elif name == "knowledge":
                tenant().knowledge = {"items": arg.get("items", []), "total": arg.get("total"),
                                      "form": arg.get("form", "object")}
            elif name == "me":
                tenant().me_extra.update({k: v for k, v in arg.items() if k != "app_id"})
            elif name == "session_message":
                sid = arg["session_id"]
                if sid not in WORLD.sessions:
                    raise KeyError(sid)
                # "contents": several messages of the same sender at once, in order.
                contents = arg.get("contents", [arg.get("content", "")])
                # "ids": the platform's message ids, one per content; "id" for a single one.
                ids = arg.get("ids", [arg.get("id")] * len(contents))
                for content, message_id in zip(contents, ids):
                    msg = message_record(arg.get("sender", "agent"), content, arg.get("created_at"),
                                         arg.get("media_type", ""), arg.get("media_url", ""),
                                         app=WORLD.apps.get(WORLD.session_owner.get(sid)), message_id=message_id)
                    WORLD.sessions[sid].append(msg)
                return {"ok": True, "message": msg}
            elif name == "sessions":
                app_id = one("app_id")
                sids = [s for s, owner in WORLD.session_owner.items() if app_id in (None, owner)]
                return {"sessions": {s: WORLD.sessions[s] for s in sids},
                        "visitors": {v: s for (a, c, v), s in WORLD.visitor_sessions.items()
                                     if app_id in (None, a)}}
            elif name == "log":
                filters = {k: one(k) for k in ("app_id", "key", "route") if one(k) is not None}
                return {"requests": [e for e in WORLD.log
                                     if all(e[k] == v for k, v in filters.items())]}
            elif name == "log/clear":
                WORLD.log = []
            elif name == "shutdown":
                threading.Thread(target=self.server.shutdown, daemon=True).start()
            else:
                return None
            return {"ok": True}


def main():
    ap = argparse.ArgumentParser(description="Loopback fake of the cloud OpenAPI and chat endpoint")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=18931)
    ap.add_argument("--pidfile")
    ap.add_argument("--daemon", action="store_true", help="detach once listening")
    ap.add_argument("--stop", action="store_true", help="stop the instance named by --pidfile")
    ap.add_argument("--max-lifetime", type=float, default=3600.0,
                    help="exit by itself after this many seconds (a forgotten fake never lingers)")
    args = ap.parse_args()

    if args.stop:
        if not args.pidfile:
            ap.error("--stop needs --pidfile")
        return stop(args.pidfile)
    if args.pidfile:
        stop(args.pidfile)  # a previous run of this build that was never stopped

    server = Server((args.host, args.port), Handler)  # bound before detaching: ready when we return
    return serve([server], args.pidfile, args.daemon, args.max_lifetime)

if __name__ == "__main__":
    sys.exit(main())
