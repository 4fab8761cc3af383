#!/usr/bin/python3
"""Prints a message file as a reader would check it: its header lines decoded, then one
entry per MIME part with its type, its file name when it has one, its size and the
first lines of its decoded text (or a note that it is binary)."""
import email
import email.policy
import sys

PREVIEW_LINES = 4


def preview(part):
    data = part.get_payload(decode=True) or b""
    if part.get_content_maintype() != "text":
        return [f"({len(data)} bytes of binary data)"]
    text = part.get_content()
    lines = text.splitlines()
    shown = lines[:PREVIEW_LINES]
    if len(lines) > PREVIEW_LINES:
        shown.append(f"... ({len(lines) - PREVIEW_LINES} more lines)")
    return shown


def main():
    with open(sys.argv[1], "rb") as file:
        message = email.message_from_binary_file(file, policy=email.policy.default)
    for name, value in message.items():
        print(f"{name}: {value}")
    print()
    for number, part in enumerate(message.walk(), start=1):
        if part.is_multipart():
            print(f"part {number}: {part.get_content_type()}")
            continue
        size = len(part.get_payload(decode=True) or b"")
        name = part.get_filename()
        label = f" \"{name}\"" if name else ""
        charset = part.get_content_charset()
        kind = part.get_content_type() + (f"; charset={charset}" if charset else "")
        print(f"part {number}: {kind}{label}, {size} bytes")
        for line in preview(part):
            print(f"    | {line}")


if __name__ == "__main__":
    main()
