#!/usr/bin/python3
"""Checks what desktops and software centres read about the program: the
desktop entry and the AppStream data pass their validators at the strictest,
speak English by default with a German translation of every text, and the
build installs the manual page in English and in German, each read without a
warning. Usage: metadata.py DESKTOP_FILE METAINFO_FILE BUILD_FOLDER"""
import configparser
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

LANG = "{http://www.w3.org/XML/1998/namespace}lang"
TRANSLATED_ENTRY_KEYS = ["GenericName", "Comment", "Keywords"]


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    return done.returncode, (done.stdout + done.stderr).strip()


def check_desktop_entry(path):
    code, output = run("desktop-file-validate", path)
    if code != 0 or output:
        fail(f"desktop-file-validate {path}: {output}")
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    section = entry["Desktop Entry"]
    for key in TRANSLATED_ENTRY_KEYS:
        english, german = section.get(key, ""), section.get(f"{key}[de]", "")
        if not english or not german or english == german:
            fail(f"{key} needs an English text and a different German one: {english!r}, {german!r}")


def check_metainfo(path):
    code, output = run("appstreamcli", "validate", "--pedantic", "--no-net", path)
    if code != 0:
        fail(f"appstreamcli validate --pedantic {path}: {output}")
    component = ElementTree.parse(path).getroot()
    for tag in ("summary", "description/p"):
        languages = [element.get(LANG) for element in component.findall(tag)]
        if languages != [None, "de"]:
            fail(f"{tag}: an English text and then a German one, not the languages {languages}")


def check_manual_pages(build):
    with tempfile.TemporaryDirectory() as staging:
        code, output = run("cmake", "--install", build, "--prefix", os.path.join(staging, "usr"))
        if code != 0:
            fail(f"cmake --install: {output}")
        for folder, heading in (("man1", ".SH DESCRIPTION"), ("de/man1", ".SH BESCHREIBUNG")):
            page = os.path.join(staging, "usr/share/man", folder, "Tallovex.1")
            if not os.path.isfile(page):
                fail(f"no manual page {page}")
            with open(page, encoding="utf-8") as source:
                if heading not in source.read().splitlines():
                    fail(f"{page} has no {heading}")
            environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
            done = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], capture_output=True,
                                  text=True, timeout=60, env=environment)
            if done.returncode != 0 or done.stderr.strip():
                fail(f"man {page}: {done.stderr.strip()}")


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    check_desktop_entry(sys.argv[1])
    check_metainfo(sys.argv[2])
    check_manual_pages(sys.argv[3])
    print("desktop entry, AppStream data and manual pages in English and German")


main()
