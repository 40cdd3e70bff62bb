#!/usr/bin/python3 -IS
"""The fake controller's server: answers the runs of the fake REST tool's front (orvrest.c) for one
state folder in one process that has started and imported fakecontroller.py once, so that a run
costs about a millisecond instead of an interpreter's start and imports.

    fakeserver.py STATE_FOLDER

Holds "server.lock" in the state folder for as long as it runs (a second server of the folder
leaves at once) and listens on "server.sock" there. A run hands over its standard output, its
standard error and its working folder (as open files), then its arguments and its environment;
the server takes them as the run's own, answers as fakecontroller.run() does (fresh from the state
files, as every run) and sends back the exit code and the signal for the tool's parent. Runs are
answered one at a time; a run that has a fault's delay to wait out goes on in a forked process, so
that the others are not held up. The server leaves when its socket or its folder is gone (the test
root was removed) or after IDLE_SECONDS without a run.
"""
import errno
import fcntl
import os
import select
import socket
import struct
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakecontroller  # noqa: E402  (found beside this file only)

SOCKET_NAME = "server.sock"
LOCK_NAME = "server.lock"
IDLE_SECONDS = 60
CHECK_SECONDS = 0.5
BACKLOG = 64
# The request: a 4-byte length (native order) with the three files attached, then that many bytes
# of NUL-terminated words: the number of arguments, the arguments, then the environment's entries.
HEADER = struct.Struct("=I")
ANSWER = struct.Struct("=ii")
PASSED_FILES = 3
MAX_REQUEST = 16 << 20


def receive_exactly(conn, count):
    data = b""
    while len(data) < count:
        part = conn.recv(count - len(data))
        if not part:
            raise EOFError("the tool closed its connection")
        data += part
    return data


def receive_request(conn):
    """The run's arguments, environment and files; a request cut short or malformed raises
    RequestError, with any files that came with it closed (the server runs on)."""
    data, fds, _, _ = socket.recv_fds(conn, HEADER.size, PASSED_FILES)
    try:
        if not data:
            raise EOFError("the tool closed its connection")
        if len(fds) != PASSED_FILES:
            raise ValueError("the tool passed %d files instead of %d" % (len(fds), PASSED_FILES))
        data += receive_exactly(conn, HEADER.size - len(data))
        (length,) = HEADER.unpack(data)
        if length > MAX_REQUEST:
            raise ValueError("request of %d bytes" % length)
        words = [os.fsdecode(word) for word in receive_exactly(conn, length).split(b"\0")[:-1]]
        argc = int(words[0])
        argv = words[1:1 + argc]
        environment = dict(entry.split("=", 1) for entry in words[1 + argc:] if "=" in entry)
    except (OSError, EOFError, ValueError, IndexError) as error:
        for fd in fds:
            os.close(fd)
        raise RequestError(str(error)) from error
    return argv, environment, fds


class RequestError(Exception):
    """A request that cannot be answered."""


class Stream:
    """A run's standard output or error: what the run writes goes straight to the tool's file."""

    def __init__(self, fd):
        self.fd = fd
        self.buffer = self

    def write(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]
        return len(data)

    def flush(self):
        pass


class Deferred(Exception):
    """The run went on in a forked process (see Run.pause)."""


class Run:
    """One run of the tool, answered in the server's own process: a fork only where a fault's
    delay must be waited out, so that the server goes on answering other runs meanwhile."""

    def __init__(self, conn, listener):
        self.conn = conn
        self.listener = listener
        self.forked = False

    def pause(self, seconds):
        if os.fork() != 0:
            raise Deferred()
        self.forked = True
        self.listener.close()
        self.wait(seconds)

    def wait(self, seconds):
        """The run ends, unanswered and unrecorded, once the tool that asked is gone (killed at
        its time-out), as the tool's own process would have died with it."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            readable, _, _ = select.select([self.conn], [], [], left)
            if readable:
                try:
                    still_there = self.conn.recv(1, socket.MSG_PEEK)
                except OSError:
                    still_there = b""
                if not still_there:
                    os._exit(0)

    def answer(self):
        try:
            argv, environment, files = receive_request(self.conn)
        except (OSError, RequestError):
            return
        out_fd, err_fd, cwd_fd = files
        try:
            os.fchdir(cwd_fd)
            os.environ.clear()
            os.environ.update(environment)
            sys.stdout, sys.stderr = Stream(out_fd), Stream(err_fd)
            fakecontroller.pause = self.pause
            exit_code, signal_number = self.outcome(argv)
            # Every byte of the answer is in the tool's pipes before the tool learns its code.
            self.conn.sendall(ANSWER.pack(exit_code, signal_number))
        except (Deferred, OSError):
            pass
        finally:
            sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
            for fd in files:
                os.close(fd)
        if self.forked:
            os._exit(0)

    def outcome(self, argv):
        try:
            exit_code, signal_to_parent = fakecontroller.run(argv)
            return exit_code, signal_to_parent or 0
        except Deferred:
            raise
        except BaseException:  # what the tool's own interpreter would print, ending with 1
            try:
                traceback.print_exc()
            except BaseException:
                pass
            return 1, 0


def serve_one(listener):
    try:
        conn, _ = listener.accept()
    except OSError:
        return  # the tool went before its turn
    with conn:
        Run(conn, listener).answer()


def reap():
    """Reaps the forked runs that have ended."""
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


def still_ours(path, identity):
    try:
        status = os.stat(path)
    except OSError:
        return False
    return (status.st_dev, status.st_ino) == identity


def serve(home):
    lock = os.open(os.path.join(home, LOCK_NAME), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return 0  # the folder has its server
        raise
    path = os.path.join(home, SOCKET_NAME)
    try:
        os.unlink(path)  # left by a server that died
    except FileNotFoundError:
        pass
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
    listener.bind(path)
    os.chmod(path, 0o600)
    listener.listen(BACKLOG)
    status = os.stat(path)
    identity = (status.st_dev, status.st_ino)
    last_run = time.monotonic()
    while True:
        readable, _, _ = select.select([listener], [], [], CHECK_SECONDS)
        reap()
        if readable:
            serve_one(listener)
            last_run = time.monotonic()
        elif not still_ours(path, identity) or time.monotonic() - last_run > IDLE_SECONDS:
            break
    leave(listener, path, identity)
    return 0


def leave(listener, path, identity):
    """Takes the socket's name away first, so that new runs go the direct way, then answers the
    runs that connected before that, until none has come for a while."""
    if still_ours(path, identity):
        os.unlink(path)
    while True:
        readable, _, _ = select.select([listener], [], [], CHECK_SECONDS)
        if not readable:
            break
        serve_one(listener)
    listener.close()
    reap()


if __name__ == "__main__":
    sys.exit(serve(sys.argv[1]))
