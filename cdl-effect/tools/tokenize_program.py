#!/usr/bin/env python3
"""Turns an OpenCL C source into the effect's stored program form: a dictionary of distinct tokens and a
sequence of one-byte indices (counting from 1) into it, written as a C++ header.

The effect re-assembles the text with one separator after each token (a line feed after every tenth, a
space otherwise), so the source must not depend on line structure or on the spacing inside a token:
preprocessor directives, line comments, line continuations, string and character literals are refused,
and so is a dictionary of more than 255 entries. Block comments are dropped.

usage: tokenize_program.py <kernel.cl> <output.h>
"""
import re
import sys

MAX_TOKENS = 255

PUNCTUATORS = [
    "<<=", ">>=", "->", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||",
    "*=", "/=", "%=", "+=", "-=", "&=", "^=", "|=",
    "[", "]", "(", ")", "{", "}", ".", "&", "*", "+", "-", "~", "!", "/", "%", "<", ">", "^", "|",
    "?", ":", ";", "=", ",",
]
TOKEN = re.compile(
    r"(?P<space>\s+)"
    r"|(?P<ident>[A-Za-z_][A-Za-z0-9_]*)"
    r"|(?P<number>\.?[0-9](?:[eEpP][+-]|[0-9A-Za-z_.])*)"
    r"|(?P<punct>" + "|".join(re.escape(p) for p in PUNCTUATORS) + r")"
)


class SourceError(Exception):
    pass


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def strip_block_comments(text):
    out = []
    pos = 0
    while True:
        start = text.find("/*", pos)
        if start < 0:
            out.append(text[pos:])
            return "".join(out)
        end = text.find("*/", start + 2)
        if end < 0:
            raise SourceError(f"line {line_of(text, start)}: unterminated block comment")
        out.append(text[pos:start])
        # Keep the line count for messages and keep the tokens on either side apart.
        out.append(" " + "\n" * text.count("\n", start, end))
        pos = end + 2


def tokenize(text):
    text = strip_block_comments(text)
    for needle, what in (("//", "a line comment"), ("#", "a preprocessor directive"),
                         ("\\", "a line continuation"), ('"', "a string literal"),
                         ("'", "a character literal")):
        at = text.find(needle)
        if at >= 0:
            raise SourceError(f"line {line_of(text, at)}: {what} depends on line structure or spacing")
    tokens = []
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise SourceError(f"line {line_of(text, pos)}: unexpected character {text[pos]!r}")
        if m.lastgroup != "space":
            tokens.append(m.group())
        pos = m.end()
    return tokens


def encode(tokens):
    dictionary = []
    number = {}
    indices = []
    for t in tokens:
        if t not in number:
            dictionary.append(t)
            number[t] = len(dictionary)
        indices.append(number[t])
    if len(dictionary) > MAX_TOKENS:
        raise SourceError(f"{len(dictionary)} distinct tokens; one-byte indices allow at most {MAX_TOKENS}")
    return dictionary, indices


def cxx_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render_header(source_name, dictionary, indices):
    lines = [
        f"// Generated from {source_name} by tokenize_program.py: do not edit.",
        "#pragma once",
        "",
        "namespace velmora::cdl::generated {",
        "",
        f"inline constexpr const char* kProgramTokens[{len(dictionary)}] = {{",
    ]
    lines += [f"    {cxx_string(t)}," for t in dictionary]
    lines += ["};", "", f"inline constexpr unsigned char kProgramTokenIndices[{len(indices)}] = {{"]
    for i in range(0, len(indices), 16):
        lines.append("    " + ", ".join(str(k) for k in indices[i:i + 16]) + ",")
    lines += ["};", "", "} // namespace velmora::cdl::generated", ""]
    return "\n".join(lines)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source, output = argv[1], argv[2]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    try:
        tokens = tokenize(text)
        if not tokens:
            raise SourceError("no tokens")
        dictionary, indices = encode(tokens)
    except SourceError as e:
        print(f"{source}: error: {e}", file=sys.stderr)
        return 1
    header = render_header(source.replace("\\", "/").rsplit("/", 1)[-1], dictionary, indices)
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == header:
                return 0
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(header)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
