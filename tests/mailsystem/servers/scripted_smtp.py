#!/usr/bin/python3
"""A scripted peer for faults that no real SMTP server shows on request.

It listens on 127.0.0.1 at a port the system picks, writes the port to --port-file, and
plays the script given as arguments with every client that connects:

  send:TEXT   sends TEXT and CRLF
  read        reads one line and logs it
  data        reads message lines up to the lone "." and logs "DATA <bytes>"
  close       closes the connection without a word
  hang        says nothing more and waits until the client goes

The log (--log) gets "CONNECT" per connection, each line read, and "GONE" when the client
closed the connection while the script waited for it. Example, a server that never greets: scripted_smtp.py
--port-file p --log l hang
"""

import argparse
import asyncio
import os
import signal


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1) if path else None

    def write(self, line):
        if self.file:
            self.file.write(line + "\n")


async def play(script, log, reader, writer):
    log.write("CONNECT")
    for step in script:
        if step.startswith("send:"):
            writer.write(step[len("send:"):].encode() + b"\r\n")
            await writer.drain()
        elif step == "read":
            line = await reader.readline()
            if not line:
                log.write("GONE")
                break
            log.write(line.decode(errors="replace").rstrip("\r\n"))
        elif step == "data":
            size = 0
            while True:
                line = await reader.readline()
                if not line or line == b".\r\n":
                    break
                size += len(line)
            log.write(f"DATA {size}")
        elif step == "hang":
            await reader.read()
            log.write("GONE")
        elif step == "close":
            break
        else:
            raise ValueError("unknown step " + step)
    writer.close()


async def serve(options):
    log = Log(options.log)
    server = await asyncio.start_server(
        lambda r, w: play(options.script, log, r, w), host="127.0.0.1", port=0
    )
    port = server.sockets[0].getsockname()[1]
    temporary = options.port_file + ".tmp"
    with open(temporary, "w") as file:
        file.write(str(port))
    os.rename(temporary, options.port_file)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    async with server:
        await stop.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log")
    parser.add_argument("script", nargs="+")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
