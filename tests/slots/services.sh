# The pieces of a test desktop that run on the Linux side: a virtual display, the OCR service
# behind the OCR stand-in and the cloud and LLM fake, each on a display or port that is free,
# each started with its output going nowhere (a test's output pipe must never be held by them).
# Sourced by dev.sh (its own environment) and tests/slots/slots.sh (one set per desktop slot);
# each function sets LMJ_STARTED (the display or port) and LMJ_STARTED_PID, or returns 1.

# lmj_free_port: a TCP port nothing listens on now (the kernel's pick).
lmj_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# lmj_start_display <width>x<height>x<depth>: an Xvfb on a display number it finds free itself
# (no race with other builds or slots starting at the same moment); it has said its number once
# it accepts connections.
lmj_start_display() {
  local answer pid n=""
  answer=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$answer" >/dev/null 2>&1 </dev/null &
  pid=$!
  local _
  for _ in $(seq 1 200); do
    n=$(head -n1 "$answer" 2>/dev/null || true)
    [ -n "$n" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$answer"
  if [ -z "$n" ]; then
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  LMJ_STARTED=":$n"
  LMJ_STARTED_PID=$pid
}

# lmj_start_ocr_service <service executable> <log file>: the native OCR service on a free port,
# once it answers its health check.
lmj_start_ocr_service() {
  local exe="$1" log="$2" port pid attempt _
  [ -x "$exe" ] || return 1
  for attempt in 1 2 3 4 5; do
    port=$(lmj_free_port)
    # LMJ_OCR_SERVICE_ARGS: extra service options for investigating, e.g. "--dump /tmp/pics".
    # shellcheck disable=SC2086
    OMP_THREAD_LIMIT=1 "$exe" --port "$port" ${LMJ_OCR_SERVICE_ARGS:-} >"$log" 2>&1 </dev/null &
    pid=$!
    for _ in $(seq 1 200); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'GET /health HTTP/1.0\r\n\r\n' >&3 &&
          timeout 2 cat <&3 | grep -q '^ok ') 2>/dev/null; then
        LMJ_STARTED=$port
        LMJ_STARTED_PID=$pid
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  return 1
}

# lmj_start_cloud_fake <cloud_fake.py> <pid file>: a cloud and LLM fake on a free port, detached
# once it listens (stop it with cloud_fake.py --stop --pidfile). It ends by itself after two
# hours should nobody stop it.
lmj_start_cloud_fake() {
  local script="$1" pidfile="$2" port attempt
  for attempt in 1 2 3 4 5; do
    port=$(lmj_free_port)
    if python3 "$script" --port "$port" --pidfile "$pidfile" --daemon --max-lifetime 7200 \
        >/dev/null 2>&1 </dev/null; then
      LMJ_STARTED=$port
      LMJ_STARTED_PID=$(cat "$pidfile")
      return 0
    fi
  done
  return 1
}
