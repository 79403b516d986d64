#!/usr/bin/python3
"""check_layers_test.py SCRIPT ROOT [QT_WIDGETS_DIR]: runs the layer check on
small trees made here and on the fixture tree tests/fixtures/layers, each with
one fault or none, and on the real tree."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT, ROOT = sys.argv[1], sys.argv[2]
WIDGETS_DIR = sys.argv[3] if len(sys.argv) > 3 else ""

# A tree that follows the rules: includes up the layers, beside the file, of
# QtCore/QtGui below the widgets, of Qt Widgets from the widgets up, and an
# emulator that includes only itself.
CLEAN = {
    "src/layers.txt": ("log\nfoundation: text\nfindra\ndevice: search\n"
                       "preview\nservices\nwidgets\npanels\napp\n"),
    "src/log/Log.h": "#pragma once\n#include <cstdio>\n",
    "src/log/Log.cpp": '#include "Log.h"\n',
    "src/foundation/text/Utf8.h": '#include "log/Log.h"\n#include <QString>\n',
    "src/findra/Api.h": '#include "foundation/text/Utf8.h"\n',
    "src/device/search/Manage.cpp": ('#include "findra/Api.h"\n'
                                     '#include "device/search/Manage.h"\n#include <QImage>\n'),
    "src/device/search/Manage.h": "#pragma once\n",
    "src/preview/Target.h": '#include "device/search/Manage.h"\n#include <QPainter>\n',
    "src/services/Upgrade.h": '#include "preview/Target.h"\n',
    "src/widgets/Tree.h": '#include "services/Upgrade.h"\n#include <QWidget>\n',
    "src/panels/Panel.h": '#include "widgets/Tree.h"\n#include <QtWidgets/QPushButton>\n',
    "src/app/Main.cpp": '#include "panels/Panel.h"\n#include <QDialog>\n#include "QLabel"\n',
    "src/CMakeLists.txt": ("qyn_add_layer(qyn_log SOURCES_DIR log)\n"
                           "qyn_add_layer(qyn_device SOURCES_DIR device\n"
                           "  PUBLIC qyn_foundation  # qyn_app in a comment is no link\n"
                           "  PRIVATE qyn_findra qyn_log)\n"
                           "target_link_libraries(qyn_widgets INTERFACE $<TARGET_OBJECTS:qyn_skin>)\n"
                           "target_link_libraries(qyn_app PUBLIC qyn_panels)\n"),
    "tools/devemu/Fleet.h": "#pragma once\n#include <QJsonDocument>\n",
    "tools/devemu/Fleet.cpp": '#include "devemu/Fleet.h"\n#include <openssl/evp.h>\n',
}

CLEAN_CMAKE = CLEAN["src/CMakeLists.txt"]

# Each case adds one file or line to the clean tree; the message must name
# the file, the line and the include.
FAULTS = [
    ("upward", "src/foundation/text/Utf8.cpp", '#include "device/search/Manage.h"\n',
     'src/foundation/text/Utf8.cpp:1: #include "device/search/Manage.h"'),
    ("upward from the search library", "src/findra/Api.cpp",
     '#include "Api.h"\n#include "services/Upgrade.h"\n',
     'src/findra/Api.cpp:2: #include "services/Upgrade.h"'),
    ("upward by a relative path", "src/device/search/Up.cpp", '#include "../../panels/Panel.h"\n',
     'src/device/search/Up.cpp:1: #include "../../panels/Panel.h"'),
    ("log uses foundation", "src/log/Sink.cpp", '#include "foundation/text/Utf8.h"\n',
     'src/log/Sink.cpp:1: #include "foundation/text/Utf8.h"'),
    ("upward from an included file of another suffix", "src/foundation/text/Utf8.ipp",
     '#include "device/search/Manage.h"\n',
     'src/foundation/text/Utf8.ipp:1: #include "device/search/Manage.h": layer foundation may '
     'not use layer device'),
    ("upward from a file without suffix", "src/log/Table",
     '#include "findra/Api.h"\n', 'src/log/Table:1: #include "findra/Api.h"'),
    ("include through a macro", "src/services/Hidden.cpp",
     '#define PANEL "panels/Panel.h"\n#include PANEL\n',
     "src/services/Hidden.cpp:2: #include PANEL: an include names its file"),
    ("widgets class in quotes below widgets", "src/services/Quoted.cpp", '#include "QWidget"\n',
     'src/services/Quoted.cpp:1: #include "QWidget": Qt Widgets header below src/widgets/'),
    ("link against the layer order", "src/CMakeLists.txt",
     CLEAN_CMAKE + "target_link_libraries(qyn_findra\n  PRIVATE qyn_log\n  qyn_services)\n",
     "src/CMakeLists.txt:7: target_link_libraries(qyn_findra ... qyn_services): layer findra "
     "may not link layer services (listed below it)"),
    ("layer link against the order", "src/CMakeLists.txt",
     CLEAN_CMAKE + "qyn_add_layer(qyn_preview SOURCES_DIR preview PUBLIC qyn_device qyn_widgets)\n",
     "src/CMakeLists.txt:7: qyn_add_layer(qyn_preview ... qyn_widgets): layer preview may not "
     "link layer widgets"),
    ("widgets class below widgets", "src/services/Box.cpp", "#include <QMessageBox>\n",
     "src/services/Box.cpp:1: #include <QMessageBox>"),
    ("widgets module path below widgets", "src/preview/View.h",
     "#include <QtGui/QImage>\n#include <QtWidgets/QLabel>\n",
     "src/preview/View.h:2: #include <QtWidgets/QLabel>"),
    ("whole widgets module below widgets", "src/device/All.h", "#include <QtWidgets>\n",
     "src/device/All.h:1: #include <QtWidgets>"),
    ("emulator includes src", "tools/devemu/Codec.cpp", '#include "foundation/text/Utf8.h"\n',
     'tools/devemu/Codec.cpp:1: #include "foundation/text/Utf8.h"'),
    ("emulator includes src by a relative path", "tools/devemu/Wire.h",
     '#include "../../src/device/search/Manage.h"\n',
     'tools/devemu/Wire.h:1: #include "../../src/device/search/Manage.h"'),
    ("folder outside every layer", "src/platform/extra/X.cpp", "#include <cstdio>\n",
     "src/platform/extra/X.cpp"),
]

# The fixture tree follows the rules of its own src/layers.txt (sub-folders
# in order, files directly in a layer folder, a layer without sub-folders).
# Each case adds one file to it.
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "layers")
SUB_FOLDER_FAULTS = [
    ("against the sub-folder order", "src/device/socket/Probe.cpp",
     '#include "device/Types.h"\n#include "device/http/Api.h"\n',
     'src/device/socket/Probe.cpp:2: #include "device/http/Api.h": device/socket may not use '
     'device/http (listed after it in src/layers.txt)'),
    ("against the order by a relative path", "src/device/search/Up.h",
     '#include "../http/Api.h"\n',
     'src/device/search/Up.h:1: #include "../http/Api.h": device/search may not use device/http'),
    ("sub-folder circle", "src/base/text/Stamp.cpp", '#include "base/system/Clock.h"\n',
     'src/base/text/Stamp.cpp:1: #include "base/system/Clock.h": base/text may not use '
     'base/system (listed after it in src/layers.txt); base/system uses base/text too '
     '(src/base/system/Clock.cpp:2): a circle'),
    ("file directly in a layer folder uses a sub-folder", "src/device/Probe.h",
     '#include "device/socket/Socket.h"\n',
     'src/device/Probe.h:1: #include "device/socket/Socket.h": device/ (its own files) may not '
     'use device/socket'),
    ("sub-folder not listed", "src/device/link/Link.cpp", '#include "device/socket/Socket.h"\n',
     "src/device/link/Link.cpp: sub-folder device/link is not listed in src/layers.txt"),
    ("sub-folder of a layer that lists none", "src/app/window/Window.cpp",
     '#include "widgets/Tree.h"\n',
     "src/app/window/Window.cpp: sub-folder app/window is not listed in src/layers.txt"),
    ("include into a lower layer", "src/base/text/Name.cpp", '#include "device/Types.h"\n',
     'src/base/text/Name.cpp:1: #include "device/Types.h": layer base may not use layer device '
     '(listed below it)'),
]


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run(root):
    args = [SCRIPT, "--root", root]
    if WIDGETS_DIR:
        args += ["--qt-widgets-dir", WIDGETS_DIR]
    return subprocess.run(args, capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, CLEAN)
            r = run(root)
            self.assertEqual(r.returncode, 0, r.stderr)

    def test_each_fault_fails_naming_file_and_include(self):
        for name, rel, text, expected in FAULTS:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, dict(CLEAN, **{rel: text}))
                r = run(root)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertEqual(r.stderr.count(rel), 1, r.stderr)

    def test_fixture_tree_passes(self):
        r = run(FIXTURE)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_each_sub_folder_fault_fails_naming_file_and_include(self):
        for name, rel, text, expected in SUB_FOLDER_FAULTS:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                root = os.path.join(tmp, "tree")
                shutil.copytree(FIXTURE, root)
                make_tree(root, {rel: text})
                r = run(root)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertEqual(r.stderr.count(rel), 1, r.stderr)

    def test_include_into_a_listed_layer_without_folder_fails(self):
        # media is listed between base and device but has no folder: an include
        # into it, from below or from above, names the missing folder.
        listed = "log\nbase: memory text system\nmedia\ndevice: socket search http\nwidgets\napp\n"
        for name, rel, include in [("from a layer below", "src/device/Codec.h", "media/Codec.h"),
                                   ("from a layer above", "src/base/text/Codec.h", "media/Codec.h")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                root = os.path.join(tmp, "tree")
                shutil.copytree(FIXTURE, root)
                make_tree(root, {"src/layers.txt": listed, rel: f'#include "{include}"\n'})
                r = run(root)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(f'{rel}:1: #include "{include}": layer media is listed in '
                              f'src/layers.txt but has no folder src/media', r.stderr)

    def test_bad_layers_file_is_refused_naming_its_line(self):
        for name, text, expected in [
                ("missing", None, "cannot read src/layers.txt"),
                ("two colons", "log\nbase: text: system\nwidgets\n", "src/layers.txt:2:"),
                ("layer twice", "log\nwidgets\nlog\n", "src/layers.txt:3:"),
                ("no widgets layer", "log\nbase: text\n", "lists no layer widgets")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                root = os.path.join(tmp, "tree")
                shutil.copytree(FIXTURE, root)
                layers = os.path.join(root, "src", "layers.txt")
                os.remove(layers)
                if text is not None:
                    make_tree(root, {"src/layers.txt": text})
                r = run(root)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(expected, r.stderr)

    def test_real_tree_passes(self):
        r = run(ROOT)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
