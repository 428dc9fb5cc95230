"""Start-up and lifetime shared by the test peers: the port line, and ending on stdin EOF or a signal."""
import asyncio
import os
import signal
import stat
import sys


def announce_port(port):
    """Tells the starting test which port to use; it reads this line first."""
    print(f"PORT {port}", flush=True)


def log(*words):
    print(*words, flush=True)


def _stdin_is_a_lifeline():
    # A pipe or socket belongs to the process that started us: its end means we end too.
    # A terminal or /dev/null says nothing about that, so it is not watched.
    try:
        mode = os.fstat(0).st_mode
    except OSError:
        return False
    return stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)


async def wait_until_stopped():
    """Returns when stdin (a pipe) closes or on SIGTERM, SIGINT or SIGHUP."""
    loop = asyncio.get_running_loop()
    stopped = loop.create_future()

    def stop():
        if not stopped.done():
            stopped.set_result(None)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        loop.add_signal_handler(sig, stop)
    if _stdin_is_a_lifeline():
        def on_stdin():
            try:
                data = os.read(0, 4096)
            except OSError:
                data = b""
            if not data:
                loop.remove_reader(0)
                stop()
        loop.add_reader(0, on_stdin)
    await stopped


def run(main):
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
    sys.stdout.flush()
