#!/usr/bin/env python3
"""tools/make-manual: the faults it reports (file and line), and the manual it writes from a small valid source:
names file, escaping, class pages, links, and the help project's files."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOL = os.path.join(ROOT, "tools", "make-manual")
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "manual")


def run(*args):
    p = subprocess.run([sys.executable, TOOL] + list(args), capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


class CheckMode(unittest.TestCase):
    def test_every_fault_is_reported_at_its_line(self):
        bad = os.path.join(FIXTURES, "bad", "bad.txt")
        code, out, err = run("--check", bad)
        self.assertEqual(code, 1)
        expected = [
            (2, "function entry NoExample has no Example: block"),
            (9, "unknown kind 'routine'"),
            (15, "warning: see: names no entry: Nowhere"),
            (22, "duplicate entry strlen (first at %s:13)" % bad),
            (30, "malformed entry name 'Bad Name'"),
            (36, "entry NoKind has no kind: line"),
            (40, "a built-in variable is named with its prefix"),
            (42, "unknown header 'colour'"),
            (48, "expected a header line"),
            (50, "unbalanced brackets in syntax: Unbalanced(A [, B)"),
            (59, "warning: method Lonely.Member belongs to no documented class Lonely"),
            (67, "function entry EmptyExample has no Example: block"),
            (72, "Example: is followed by no code"),
            (74, "a built-in variable is named with its prefix, as in A_Index: 'NoPrefix'"),
        ]
        lines = err.splitlines()
        for line, message in expected:
            self.assertTrue(any(l.startswith("%s:%d: %s" % (bad, line, message)) for l in lines),
                            "missing %d: %s in\n%s" % (line, message, err))
        self.assertRegex(out, r"^11 entries: 5 function, 3 variable, 1 method; \d+ error\(s\), 2 warning\(s\)$")

    def test_a_valid_file_passes_and_is_counted_by_kind(self):
        code, out, err = run("--check", os.path.join(FIXTURES, "good", "reference", "sample.txt"))
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.strip(), "12 entries: 3 function, 2 variable, 4 class, 1 method, 2 property; "
                                      "0 error(s), 0 warning(s)")


class Build(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="make-manual-test.")
        cls.out = os.path.join(cls.tmp, "out")
        cls.html = os.path.join(cls.tmp, "html")
        os.makedirs(cls.html)
        # A page left from an earlier build must not survive in the browser's copy.
        open(os.path.join(cls.html, "f-Removed.html"), "w").close()
        cls.examples = os.path.join(cls.tmp, "examples")
        cls.result = run("--docs", os.path.join(FIXTURES, "good"), "--out", cls.out, "--html", cls.html,
                         "--examples", cls.examples)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def read(self, name):
        with open(os.path.join(self.out, name), encoding="ascii", newline="") as f:
            return f.read()

    def test_builds_cleanly(self):
        self.assertEqual(self.result[0], 0, self.result[2])
        self.assertEqual(self.result[2], "")

    def test_names_file_lists_every_entry_with_its_kind(self):
        self.assertEqual(self.read("names.txt").splitlines(), [
            "class\tArray", "class\tGui", "class\tGui.ListView", "class\tMap", "function\tInStr",
            "function\tStrLen", "function\tSubStr", "method\tArray.Push", "property\tArray.Length",
            "property\tMap.Count", "variable\tA_Index", "variable\tA_PtrSize"])

    def test_text_and_code_are_escaped(self):
        page = self.read("f-InStr.html")
        self.assertIn("&lt;b&gt;tags&lt;/b&gt; &amp; ampersands", page)
        self.assertIn('<pre class="code">if InStr(&quot;a&lt;b &amp; c&quot;, &quot;&amp;&quot;)', page)
        self.assertIn("<code>`n</code>", page)  # a double-backtick span quotes the escape character
        guide = self.read("welcome.html")
        self.assertIn("if a &lt; b &amp;&amp; c\n    MsgBox \"&lt;yes&gt;\"", guide)

    def test_names_in_code_spans_and_see_lines_link_to_their_pages(self):
        page = self.read("f-StrLen.html")
        self.assertIn('<a href="f-SubStr.html">SubStr</a>, <a href="f-InStr.html">InStr</a>', page)
        self.assertIn('<a href="f-StrLen.html"><code>StrLen</code></a> counts', self.read("f-SubStr.html"))
        self.assertIn("<code>ValueError</code>", self.read("f-InStr.html"))  # no such entry: no link
        self.assertIn('<a href="f-StrLen.html"><code>StrLen</code></a>', self.read("welcome.html"))

    def test_class_page_lists_its_members_and_nested_classes(self):
        array = self.read("c-Array.html")
        self.assertLess(array.index("<h2>Methods</h2>"), array.index('href="m-Array.Push.html">Push<'))
        self.assertLess(array.index("<h2>Properties</h2>"), array.index('href="m-Array.Length.html">Length<'))
        self.assertIn('href="c-Gui.ListView.html">Gui.ListView<', self.read("c-Gui.html"))
        self.assertIn('Method of <a href="c-Array.html">Array</a>', self.read("m-Array.Push.html"))

    def test_every_link_names_a_page_written(self):
        pages = set(os.listdir(self.out))
        for name in pages:
            if name.endswith(".html") or name.endswith(".hhc") or name.endswith(".hhk"):
                for target in re.findall(r'(?:href|value)="([^"#:]+\.(?:html|css))', self.read(name)):
                    self.assertIn(target, pages, "%s links %s" % (name, target))

    def test_browser_copy_holds_the_same_pages_and_no_stale_one(self):
        html = sorted(os.listdir(self.html))
        self.assertNotIn("f-Removed.html", html)
        self.assertEqual(html, sorted(n for n in os.listdir(self.out) if n.endswith((".html", ".css"))))

    def test_help_project_names_every_page_and_the_window_title(self):
        hhp = self.read("Brindlemar.hhp")
        self.assertIn("Title=Brindlemar Help\r\n", hhp)
        self.assertIn('main="Brindlemar Help",', hhp)
        files = hhp.split("[FILES]\r\n")[1].split()
        self.assertEqual(sorted(files), sorted(n for n in os.listdir(self.out) if n.endswith((".html", ".css"))))
        self.assertIn('<param name="Local" value="m-Array.Push.html">', self.read("Brindlemar.hhc"))
        self.assertIn('<param name="Name" value="Push (Array)">', self.read("Brindlemar.hhk"))

    def test_every_example_becomes_a_script_named_with_its_source_line(self):
        with open(os.path.join(self.examples, "index.txt"), encoding="utf-8") as f:
            index = dict(line.split("\t") for line in f.read().splitlines())
        sample = os.path.join(FIXTURES, "good", "reference", "sample.txt")
        self.assertEqual(index["f-SubStr-1.brm"], sample + ":26")
        self.assertEqual(index["welcome-1.brm"], os.path.join(FIXTURES, "good", "guides", "welcome.html") + ":5")
        self.assertEqual(len(index), 9)  # eight entries with examples and the one guide example
        with open(os.path.join(self.examples, "f-InStr-1.brm"), encoding="utf-8", newline="") as f:
            self.assertEqual(f.read(), 'if InStr("a<b & c", "&")\r\n    MsgBox "found"\r\n')

    def test_contents_list_guides_in_their_order_with_sections(self):
        index = self.read("index.html")
        self.assertLess(index.index("Getting started"), index.index("The language"))
        self.assertIn('<a href="welcome.html#first">A first script</a>', index)


class BuildErrors(unittest.TestCase):
    """In a whole build, what --check forgives is an error: the manual then has a link to nowhere."""

    def test_dangling_names_fail_the_build_and_nothing_is_written(self):
        tmp = tempfile.mkdtemp(prefix="make-manual-test.")
        try:
            docs = os.path.join(tmp, "docs")
            os.makedirs(os.path.join(docs, "reference"))
            os.makedirs(os.path.join(docs, "guides"))
            with open(os.path.join(docs, "reference", "a.txt"), "w") as f:
                f.write("== Foo\nkind: function\nsee: Bar\n\nText.\n\nExample:\n    Foo()\n"
                        "\n== Thing.Member\nkind: property\n\nText.\n")
            with open(os.path.join(docs, "guides", "intro.html"), "w") as f:
                f.write("<!-- title: Intro; order: 1 -->\n<p>[[Nope]]</p>\n<p><a href=\"gone.html\">x</a></p>\n"
                        "<p><a href=\"index.html#nowhere\">y</a></p>\n"
                        "<pre>\nnever closed\n")
            with open(os.path.join(docs, "guides", "Bad_Name.html"), "w") as f:
                f.write("<!-- title: X; order: 2 -->\n")
            out = os.path.join(tmp, "out")
            code, _, err = run("--docs", docs, "--out", out)
            self.assertEqual(code, 1)
            ref = os.path.join(docs, "reference", "a.txt")
            guide = os.path.join(docs, "guides", "intro.html")
            for message in ("%s:3: see: names no entry: Bar" % ref,
                            "%s:10: property Thing.Member belongs to no documented class Thing" % ref,
                            "%s:2: warning: [[Nope]] names no entry" % guide,
                            "%s: link to a page the manual lacks: gone.html" % guide,
                            "%s: link to a section index.html lacks: index.html#nowhere" % guide,
                            "%s: a <pre> line has no closing </pre> line" % guide,
                            "%s:1: a guide's file name is lower-case" % os.path.join(docs, "guides", "Bad_Name.html")):
                self.assertIn(message, err)
            self.assertFalse(os.path.exists(out))
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    unittest.main()
