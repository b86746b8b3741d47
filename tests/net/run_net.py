#!/usr/bin/env python3
"""Network tests that a golden script alone cannot express.  Every socket here is on the loopback
interface, and every wait is bounded.

usage: run_net.py <qel> script <script.qel>
       run_net.py <qel> pair <server.qel> <client.qel> <expected folder>

script: runs one script like a golden test (its expected output beside it as .out, exit status 0),
        except that exit status 77 means the machine lacks what the script needs: the test is
        skipped (ctest's SKIP_RETURN_CODE).
pair:   runs a server script and a client script as two interpreters.  The port is one the kernel has
        just handed out as free, passed to both as their first argument; the server prints
        "listening" once it is, and only then the client starts.  A server that finds the port taken
        after all ends with status 75 and is started again on another port.  The expected folder
        holds server.out and client.out, and client.in when the client reads standard input;
        @PORT@ in an expected output stands for the port.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

TIMEOUT = 60     # seconds any one interpreter may run
ATTEMPTS = 5     # ports tried when the server finds one taken
PORT_TAKEN = 75


def environment():
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "exitcode=86:detect_leaks=1")
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:exitcode=87:print_stacktrace=1")
    return env


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def compare(name, expected_path, actual, status, port=None):
    with open(expected_path, "rb") as f:
        expected = f.read()
    if port is not None:
        expected = expected.replace(b"@PORT@", str(port).encode())
    problems = []
    if actual != expected:
        problems.append(f"--- {name}: standard output differs\n--- expected\n{expected.decode('latin-1')}"
                        f"--- actual\n{actual.decode('latin-1')}")
    if status != 0:
        problems.append(f"--- {name}: exit status {status}, expected 0")
    return problems


def run_script(qel, script):
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(script, work)
        p = subprocess.run([qel, os.path.basename(script)], cwd=work, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(),
                           timeout=TIMEOUT)
    if p.returncode == 77:
        print("skipped:", p.stdout.decode("latin-1").strip())
        return 77
    problems = compare(os.path.basename(script), script[:-len(".qel")] + ".out", p.stdout, p.returncode)
    if p.stderr:
        problems.append("--- standard error:\n" + p.stderr.decode("latin-1"))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def start_server(qel, work, server):
    """Starts the server on a free port; returns (process, port, first line) once it listens."""
    for _ in range(ATTEMPTS):
        port = free_port()
        p = subprocess.Popen([qel, os.path.basename(server), str(port)], cwd=work, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment())
        first = p.stdout.readline()
        if b"listening" in first:
            return p, port, first
        rest, err = p.communicate(timeout=TIMEOUT)
        if p.returncode != PORT_TAKEN:
            raise SystemExit(f"the server did not start (status {p.returncode}):\n"
                             f"{(first + rest + err).decode('latin-1')}")
    raise SystemExit(f"no free port in {ATTEMPTS} attempts")


def run_pair(qel, server, client, expected):
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(server, work)
        shutil.copy(client, work)
        srv, port, first = start_server(qel, work, server)
        try:
            stdin_path = os.path.join(expected, "client.in")
            stdin = open(stdin_path, "rb") if os.path.exists(stdin_path) else subprocess.DEVNULL
            try:
                cli = subprocess.run([qel, os.path.basename(client), str(port)], cwd=work, stdin=stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(),
                                     timeout=TIMEOUT)
            finally:
                if stdin is not subprocess.DEVNULL:
                    stdin.close()
            rest, srv_err = srv.communicate(timeout=TIMEOUT)
        finally:
            if srv.poll() is None:
                srv.kill()
                srv.wait()
    problems = compare("server", os.path.join(expected, "server.out"), first + rest, srv.returncode, port)
    problems += compare("client", os.path.join(expected, "client.out"), cli.stdout, cli.returncode, port)
    for name, err in (("server", srv_err), ("client", cli.stderr)):
        if err:
            problems.append(f"--- {name}: standard error:\n" + err.decode("latin-1"))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def main():
    qel, mode = os.path.realpath(sys.argv[1]), sys.argv[2]
    if mode == "script":
        return run_script(qel, sys.argv[3])
    if mode == "pair":
        return run_pair(qel, sys.argv[3], sys.argv[4], sys.argv[5])
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
