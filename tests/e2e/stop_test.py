"""Stopping the real assistant while it waits: for a failing cloud, or in the pause after a send.
The exit request ends it within about one request's time-out, and its window keeps answering and
painting until it is gone."""

import unittest

import lmj_e2e as e2e
from e2e_case import Scenario

# Every cloud request answers 503 after 3 s; the client tries 8 times with waits of 0.6, 1.2,
# 2.4, 4.8, 6, 6 and 6 s between: a request holds the cloud lock for about 51 s in all.
FAILING = [{"status": 503, "delay_ms": 3000}] * 60
ROUTES = ("me", "channel", "session", "knowledge", "search")
TIMEOUT_S = 5


class Stopping(Scenario):
    def test_the_exit_ends_a_listener_mid_retry_and_an_engine_waiting_for_the_cloud_within_one_request(self):
        for route in ROUTES:
            self.fake.queue(self.app, route, FAILING)
        self.start(yorin={"timeout_sec": TIMEOUT_S, "retry_times": 8})
        # The listener's credential check at its start is failing and being retried.
        checks = lambda: self.fake.requests(self.app, "me")
        self.assertTrue(e2e.wait_until(lambda: len(checks()) >= 2, 20), "the listener did not retry")
        # A buyer writes: the engine thread needs the cloud lock the listener holds.
        self.buyer("c2", "这个什么时候发货")
        self.assertTrue(self.assistant.wait_log("耀林云接口正被其他后台请求占用，排队等待中…", timeout=30),
                        "the engine thread did not wait for the cloud")
        # The exit comes just as the listener sends its next attempt: the stop has that attempt
        # (3 s) to wait for.
        before = len(checks())
        self.assertTrue(e2e.wait_until(lambda: len(checks()) > before, 20), "no further attempt")
        done = len(checks())
        # Mid-retry, with at least three attempts and their waits (about 20 s) still to come:
        # a stop that waited for them could not pass the limits below.
        self.assertLessEqual(done, 5, "the listener was too far into its retries for the test to mean anything")
        self.assertEqual(self.fake.requests(self.app, "channel"), [], "the engine thread got through")

        f = self.assistant.stop_watched(timeout_ms=60000)
        print("\nstop under a failing cloud: %s" % f)
        self.assertEqual(f.get("ended"), 1, f)
        # The threads end after the attempt in flight (3 s): the window closes within one
        # request's time-out, the process a little later; both far below the ~20 s of retries
        # that were left.
        self.assertLess(f["closed_ms"], TIMEOUT_S * 1000, f)
        self.assertLess(f["ms"], 2 * TIMEOUT_S * 1000, f)
        self.assertGreater(f["looks"], 0, f)
        self.assertEqual(f["unanswered"], 0, f)
        self.assertEqual(f["unpainted"], 0, f)
        self.assertEqual(f["stopping_shown"], 1, f)
        self.assertLessEqual(len(checks()), done + 1, "the listener went on retrying after the stop")
        self.assertEqual(self.fake.requests(self.app, "channel"), [], "nothing is posted after the stop")
        self.assertIn("引擎已停止", self.assistant.log())
        self.assertNothingMoreSent(0, settle=0)

    def test_the_exit_does_not_wait_out_a_long_pause_after_a_send(self):
        self.fake.channel(self.app, default_reply="亲，今天下午发货")
        # After each send the engine thread pauses two minutes, holding the input lock.
        self.start(send_delay_min=120)
        self.buyer("c2", "什么时候发货")
        sent = self.wait_sent()
        self.assertIsNotNone(sent)
        # Enter is pressed: the engine thread is in (or entering) the pause.
        f = self.assistant.stop_watched(timeout_ms=60000)
        print("\nstop during the pause after a send: %s" % f)
        self.assertEqual(f.get("ended"), 1, f)
        self.assertLess(f["closed_ms"], TIMEOUT_S * 1000, f)
        self.assertEqual(f["unpainted"], 0, f)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "亲，今天下午发货"))
        self.assertNothingMoreSent(1, settle=0)


if __name__ == "__main__":
    unittest.main()
