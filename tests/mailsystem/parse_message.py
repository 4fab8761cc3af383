#!/usr/bin/python3
"""Reads one stored message with a strict MIME parser and prints what it holds, a line
each, every text as the hex digits of its UTF-8 bytes (so a test compares bytes, with no
quoting rules between them):
    header NAME VALUE        (decoded)
    body TEXT
    attachment FILENAME CONTENT-TYPE DATA
Fails (exit 1, reason on standard error) when the message does not parse strictly."""
import email
import email.policy
import sys


def describe(raw):
    message = email.message_from_bytes(raw, policy=email.policy.strict)
    if message.defects:
        raise ValueError(f"defects: {message.defects}")
    lines = [f"header {name} {str(value).encode().hex()}" for name, value in message.items()]
    body = None
    for part in message.walk():
        if part.defects:
            raise ValueError(f"defects in a part: {part.defects}")
        if part.is_multipart():
            continue
        if part.get_content_disposition() == "attachment":
            data = part.get_payload(decode=True) or b""
            lines.append(f"attachment {part.get_filename().encode().hex()} "
                         f"{part.get_content_type()} {data.hex()}")
        elif body is None:
            body = part.get_content()
            lines.append(f"body {body.encode().hex()}")
    return lines


def main():
    with open(sys.argv[1], "rb") as file:
        raw = file.read()
    try:
        print("\n".join(describe(raw)))
    except Exception as error:  # the test shows why the message did not parse
        print(f"not a valid message: {error}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
