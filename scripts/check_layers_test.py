#!/usr/bin/python3
"""Runs check_layers.py on a small src tree made in a temporary folder: the clean tree passes,
and each bad include planted in it fails with a message that names the file."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# A clean tree: a few files a layer, with includes written in every form the compiler accepts.
CLEAN = {
    "core/progress.h": "#pragma once\n",
    "core/text/strings.h": "#pragma once\n#include <string>\n",
    "core/text/strings.cpp": '#include "strings.h"\n#include "core/progress.h"\n',
    "core/text/address.h": '#pragma once\n#include "core/text/strings.h"\n',
    "core/store/rows.h": '#pragma once\n#include "../text/strings.h"\n',
    "core/store/rows.cpp": "#include <core/store/rows.h>\n#include <vector>\n",
    "core/letter/message.h": '#pragma once\n#include "core/store/rows.h"\n',
    "core/smtp/smtp_connection.h": '#pragma once\n#include "../letter/message.h"\n',
    "core/smtp/smtp_client.h": '#pragma once\n#include "smtp_connection.h"\n',
    "core/send/journal.h": '#pragma once\n#include "core/text/strings.h"\n',
    "core/send/send_feed.h": '#pragma once\n#include "core/smtp/smtp_client.h"\n',
    "core/send/send_job.h": '#pragma once\n#include "send_feed.h"\n#include "journal.h"\n',
    "core/workspace.h": '#pragma once\n#include "send/send_job.h"\n',
    "gui/app/window.h": "#pragma once\n#include <QWidget>\n",
    "gui/app/window.cpp": '#include "window.h"\n#include "core/send/send_job.h"\n',
    "cli/commands.h": '#pragma once\n#include "core/workspace.h"\n',
    "cli/main.cpp": '#include "commands.h"\n',
    "uninst/uninst.h": "#pragma once\n",
    "uninst/main.cpp": '#include "uninst.h"\n',
    "../outside.h": "#pragma once\n",
}

# (file, line added to it or its whole text when new, a part of the message)
BAD = [
    ("core/text/strings.cpp", '#include "core/send/journal.h"', "text may not include core/send"),
    ("core/text/strings.cpp", '#include "journal.h"', "cannot be resolved"),
    ("core/text/strings.cpp", '#include "../send/journal.h"', "text may not include core/send"),
    ("core/text/strings.cpp", '#include "../../core/send/journal.h"', "may not include core/send"),
    ("core/text/strings.cpp", "#include <core/send/journal.h>", "may not include core/send"),
    ("core/store/rows.cpp", '#include "core/store/missing.h"', "cannot be resolved"),
    ("core/store/rows.cpp", '#include "../../../outside.h"', "outside src/"),
    ("core/store/rows.cpp", "#include HEADER", "names no file"),
    ("core/text/strings.cpp", "#include <QString>", "the core includes Qt"),
    ("core/letter/message.h", "#include <QtCore/qstring.h>", "the core includes Qt"),
    ("core/store/rows.h", '#include "gui/app/window.h"', "the program's faces"),
    ("core/send/journal.h", '#include "send_job.h"', "circle: core/send/journal -> core/send"),
    ("core/extra/thing.h", "#pragma once\n", "not one of the core's layers"),
    ("cli/main.cpp", '#include "core/smtp/smtp_connection.h"', "cli may not include core/smtp"),
    ("cli/main.cpp", '#include "../core/smtp/smtp_connection.h"', "cli may not include"),
    ("gui/app/window.cpp", "#include <core/send/send_feed.h>", "gui may not include core/send"),
    ("gui/app/window.cpp", '#include "../../core/smtp/smtp_protocol.h"', "gui may not include"),
    ("uninst/main.cpp", '#include "core/smtp/message_feed.h"', "uninst may not include"),
    ("cli/main.cpp", '#include "nowhere.h"', "cannot be resolved"),
]
BAD_EXTRA = {"core/smtp/smtp_protocol.h": "#pragma once\n", "core/smtp/message_feed.h": ""}


def run(root):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        code = check_layers.main(["--root", root])
    return code, err.getvalue()


class CheckLayersTest(unittest.TestCase):
    def make_tree(self, files):
        top = tempfile.TemporaryDirectory()
        self.addCleanup(top.cleanup)
        src = os.path.join(top.name, "src")
        for rel, text in files.items():
            path = os.path.normpath(os.path.join(src, rel))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return src

    def test_clean_tree_passes(self):
        code, err = run(self.make_tree({**CLEAN, **BAD_EXTRA}))
        self.assertEqual(code, 0, err)

    def test_each_bad_include_fails_naming_the_file(self):
        for rel, line, reason in BAD:
            with self.subTest(file=rel, line=line):
                files = {**CLEAN, **BAD_EXTRA}
                files[rel] = files[rel] + line + "\n" if rel in files else line
                code, err = run(self.make_tree(files))
                self.assertEqual(code, 1, err)
                self.assertIn(f"src/{rel}", err)
                self.assertIn(reason, err)


if __name__ == "__main__":
    unittest.main()
