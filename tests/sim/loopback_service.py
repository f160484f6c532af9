"""What the loopback test doubles (cloud fake, update server) share: a threading HTTP server
class, the pid file, detaching once listening, stopping by pid file, and a lifetime bound so a
forgotten instance goes away by itself. Python 3 standard library only."""

import os
import signal
import threading
import time
from http.server import ThreadingHTTPServer


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def stop(pidfile):
    """Ends the instance named by the pid file (if any) and removes the file."""
    try:
        with open(pidfile) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(50):
            time.sleep(0.1)
            os.kill(pid, 0)
    except ProcessLookupError:
        pass
    try:
        os.unlink(pidfile)
    except OSError:
        pass
    return 0


def serve(servers, pidfile=None, daemon=False, max_lifetime=0.0):
    """Serves until stopped. The servers are bound already, so a caller that detaches
    (daemon) returns only once they listen and the pid file is written."""
    ready_w = None
    if daemon:
        ready_r, ready_w = os.pipe()
        if os.fork() > 0:
            os.close(ready_w)
            os.read(ready_r, 1)
            os._exit(0)
        os.close(ready_r)
        os.setsid()
        if os.fork() > 0:
            os._exit(0)
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
    if pidfile:
        with open(pidfile, "w") as f:
            f.write(str(os.getpid()))
    if ready_w is not None:
        os.write(ready_w, b"1")
        os.close(ready_w)

    def shutdown_all():
        for s in servers:
            s.shutdown()

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=shutdown_all, daemon=True).start())
    if max_lifetime > 0:
        timer = threading.Timer(max_lifetime, shutdown_all)
        timer.daemon = True
        timer.start()
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
               for s in servers]
    for t in threads:
        t.start()
    try:
        for t in threads:
            t.join()
    finally:
        for s in servers:
            s.server_close()
        if pidfile:
            try:
                with open(pidfile) as f:
                    if f.read().strip() == str(os.getpid()):
                        os.unlink(pidfile)
            except OSError:
                pass
    return 0
