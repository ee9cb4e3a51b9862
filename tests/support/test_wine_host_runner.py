#!/usr/bin/python3
"""The host runner that scripts/wine-run starts for a Windows test program: it must run only what a
holder of its token asks, answer with the program's exit code and output, keep its deadlines and
leave nothing running behind it."""

import base64
import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-host-runner")
TOKEN = "3f1e0c9a7b5d4e2f8a6c1b0d9e7f5a3c"


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended all the same.
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().split(") ")[1][0] != "Z"


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class Runner:
    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        token_file = os.path.join(self.folder.name, "token")
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(TOKEN)
        self.process = subprocess.Popen(["/usr/bin/python3", RUNNER, token_file], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def connect(self, request):
        connection = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        connection.sendall(json.dumps(request).encode() + b"\n")
        return connection, connection.makefile("rb")

    def ask(self, request):
        connection, answers = self.connect(request)
        with connection:
            return json.loads(answers.readline())

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()
        self.folder.cleanup()


def run_request(program, arguments, data=b"", timeout_ms=10000, token=TOKEN):
    return {"token": token, "op": "run", "program": program, "arguments": arguments,
            "input": base64.b64encode(data).decode(), "timeout_ms": timeout_ms}


class TestWineHostRunner(unittest.TestCase):
    def setUp(self):
        self.runner = Runner()

    def tearDown(self):
        self.runner.close()

    def test_a_run_gives_the_exit_code_and_both_outputs_of_what_it_read(self):
        answer = self.runner.ask(run_request("/bin/sh", ["-c", "cat; echo trouble >&2; exit 3"], b"dados\x00\xff"))
        self.assertEqual(answer["exit"], 3)
        self.assertEqual(base64.b64decode(answer["stdout"]), b"dados\x00\xff")
        self.assertEqual(base64.b64decode(answer["stderr"]), b"trouble\n")

    def test_requests_without_the_token_run_nothing(self):
        marker = os.path.join(self.runner.folder.name, "ran")
        for token in ["", "wrong", TOKEN[:-1], TOKEN + "0"]:
            with self.subTest(token=token):
                answer = self.runner.ask(run_request("/usr/bin/touch", [marker], token=token))
                self.assertEqual(answer, {"error": "refused"})
        self.assertFalse(os.path.exists(marker))

    def test_a_run_past_its_timeout_is_killed_with_what_it_started(self):
        pid_file = os.path.join(self.runner.folder.name, "child")
        started = time.monotonic()
        answer = self.runner.ask(run_request("/bin/sh", ["-c", "sleep 60 & echo $! > %s; wait" % pid_file],
                                             timeout_ms=500))
        self.assertIn("did not end within 500 ms", answer["error"])
        self.assertLess(time.monotonic() - started, 10)
        with open(pid_file) as f:
            child = int(f.read())
        self.assertTrue(wait_until(lambda: not alive(child), 5))

    def test_a_long_running_program_reports_its_lines_and_goes_with_its_client(self):
        pid_file = os.path.join(self.runner.folder.name, "server")
        connection, answers = self.runner.connect(
            {"token": TOKEN, "op": "start", "program": "/bin/sh",
             "arguments": ["-c", "echo $$ > %s; echo 4242; exec sleep 60" % pid_file]})
        self.assertEqual(json.loads(answers.readline()), {"started": True})
        self.assertEqual(base64.b64decode(json.loads(answers.readline())["line"]), b"4242")
        with open(pid_file) as f:
            server = int(f.read())
        self.assertTrue(alive(server))
        answers.close()
        connection.close()
        self.assertTrue(wait_until(lambda: not alive(server), 10))

    def test_a_stop_ends_a_program_that_ignores_sigterm_after_its_grace(self):
        connection, answers = self.runner.connect(
            {"token": TOKEN, "op": "start", "program": "/bin/sh",
             "arguments": ["-c", "trap '' TERM; echo ready; while :; do sleep 0.1; done"]})
        with connection:
            self.assertEqual(json.loads(answers.readline()), {"started": True})
            json.loads(answers.readline())
            started = time.monotonic()
            connection.sendall(b'{"op": "stop", "grace_ms": 300}\n')
            self.assertEqual(json.loads(answers.readline()), {"exit": -signal.SIGKILL})
            self.assertLess(time.monotonic() - started, 5)

    def test_a_request_line_without_end_is_cut_off(self):
        connection = socket.create_connection(("127.0.0.1", self.runner.port), timeout=30)
        with connection:
            try:
                chunk = b"x" * (1 << 20)
                for _ in range(80):  # beyond the 64 MB bound
                    connection.sendall(chunk)
            except (BrokenPipeError, ConnectionResetError):
                return
            answer = connection.makefile("rb").readline()
            self.assertIn(b"bad request", answer)

    def test_everything_it_runs_goes_when_it_is_stopped(self):
        pid_file = os.path.join(self.runner.folder.name, "server")
        connection, answers = self.runner.connect(
            {"token": TOKEN, "op": "start", "program": "/bin/sh",
             "arguments": ["-c", "echo $$ > %s; echo up; exec sleep 60" % pid_file]})
        with connection:
            json.loads(answers.readline())
            json.loads(answers.readline())
            with open(pid_file) as f:
                server = int(f.read())
            self.runner.process.terminate()
            self.assertTrue(wait_until(lambda: not alive(server), 5))


if __name__ == "__main__":
    unittest.main()
