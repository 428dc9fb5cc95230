#!/usr/bin/python3
"""An everyday peer client for the launch benchmark, on Python's websockets (Debian's
python3-websockets), doing what wendrel does between a notification and the browser's start.

    websockets_client.py <port> <path> <browser> <profile>

For each line "go" on standard input: connects to ws://127.0.0.1:<port><path>, sends a hello,
reads messages until one whose messageType is "notification", closes the WebSocket (1000) and
waits for the server's close frame, writes the two lines that wendrel writes, then starts
<browser> with --receive-push-messages --profile <profile> through subprocess. Only then does it
wait for the browser, so that the wait is not counted. Ends at the end of standard input; a
failed step ends it with Python's report.
"""
import asyncio
import json
import subprocess
import sys

import websockets


async def one_sample(uri, browser_command):
    async with websockets.connect(uri, ping_interval=None, compression=None) as ws:
        await ws.send(json.dumps({"messageType": "hello", "use_webpush": True, "uaid": "python-websockets"}))
        async for message in ws:
            value = json.loads(message)
            if isinstance(value, dict) and value.get("messageType") == "notification":
                break
        await ws.close(1000)
    sys.stdout.write("Notification received - starting Corvane\nLaunching corvane\n")
    sys.stdout.flush()
    return subprocess.Popen(browser_command)


async def main(port, path, browser, profile):
    uri = f"ws://127.0.0.1:{port}{path}"
    browser_command = [browser, "--receive-push-messages", "--profile", profile]
    loop = asyncio.get_running_loop()
    while True:
        command = await loop.run_in_executor(None, sys.stdin.readline)
        if not command:
            return
        if command == "go\n":
            browser_process = await one_sample(uri, browser_command)
            browser_process.wait()


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]))
