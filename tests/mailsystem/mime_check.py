#!/usr/bin/python3
"""Reads a composed message with Python's strict MIME parser and prints a JSON description
of what a reader gets from it:

    header_names      the message's header names, lower case, sorted (duplicates kept)
    subject           the decoded Subject
    from, to          [display name, address] of each mailbox; runs of blanks in a display
                      name read as one, since between the words of a phrase they are
                      folding white space that readers may collapse
    date_valid        the Date parses to a date
    message_id_valid  the Message-ID has the form <left@right>
    mime_version      the MIME-Version
    parts             each leaf part in order: content_type, charset, disposition, filename,
                      transfer_encoding, size and sha256 of the decoded bytes, and for the
                      body (the text/plain part that is no attachment) its decoded text with
                      line ends as LF (quoted-printable decodes line breaks to LF, the other
                      encodings keep CRLF; a lone CR stays as it is)

Usage: mime_check.py MESSAGE [EXPECTED]
With EXPECTED (a JSON file of the same shape), every field EXPECTED names must equal the
description's; differences are printed and the exit status is 1. A message that does not
parse strictly exits with status 2."""
import email.policy
import hashlib
import json
import re
import sys
from email.parser import BytesParser


def mailboxes(header):
    if header is None:
        return []
    return [[" ".join(address.display_name.split()), address.addr_spec]
            for address in header.addresses]


def describe_part(part):
    data = part.get_payload(decode=True)
    description = {
        "content_type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "transfer_encoding": part.get("content-transfer-encoding", "").lower(),
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
    }
    if part.get_content_type() == "text/plain" and part.get_content_disposition() is None:
        text = data.decode("utf-8")
        if description["transfer_encoding"] != "quoted-printable":
            text = text.replace("\r\n", "\n")
        description["text"] = text
    return description


def describe(path):
    with open(path, "rb") as file:
        message = BytesParser(policy=email.policy.strict).parse(file)
    parts = [part for part in message.walk() if not part.is_multipart()]
    for part in [message, *parts]:
        if part.defects:
            raise ValueError(f"defects: {part.defects}")
    return {
        "header_names": sorted(name.lower() for name in message.keys()),
        "subject": str(message["subject"]),
        "from": mailboxes(message["from"]),
        "to": mailboxes(message["to"]),
        "date_valid": message["date"] is not None and message["date"].datetime is not None,
        "message_id_valid": bool(re.fullmatch(r"<[^<>@\s]+@[^<>@\s]+>",
                                              str(message["message-id"]))),
        "mime_version": str(message["mime-version"]),
        "parts": [describe_part(part) for part in parts],
    }


def differences(expected, actual, where="message"):
    if isinstance(expected, dict) and isinstance(actual, dict):
        return [difference for key, value in expected.items()
                for difference in differences(value, actual.get(key), f"{where}.{key}")]
    if isinstance(expected, list) and isinstance(actual, list) and \
            len(expected) == len(actual) and any(isinstance(e, dict) for e in expected):
        return [difference for index, (e, a) in enumerate(zip(expected, actual))
                for difference in differences(e, a, f"{where}[{index}]")]
    if expected != actual:
        return [f"{where}: expected {expected!r}, got {actual!r}"]
    return []


def main():
    try:
        description = describe(sys.argv[1])
    except Exception as error:  # the test shows why the message did not parse
        print(f"not a valid message: {error!r}")
        sys.exit(2)
    print(json.dumps(description, ensure_ascii=False, indent=1))
    if len(sys.argv) > 2:
        with open(sys.argv[2], encoding="utf-8") as file:
            found = differences(json.load(file), description)
        print("\n".join(found))
        sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
