// The skin resources: what is there, at which size and frames, stored how,
// and that make_skin draws the same glyph-free images again.
#include <QDirIterator>
#include <QImageReader>
#include <QMovie>
#include <QProcess>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "support/TestPaths.h"

namespace {

// Lists every expected skin image with its pixel size, its number of sprite frames and whether it
// contains drawn text. The tests check that the resource tree holds exactly these images plus the
// style sheet and wait.gif, all uncompressed. They also check each image's size and frames, the
// combo arrow's clear margins and that the wait animation plays. The last test runs the make_skin
// program into a temporary folder and compares its output with both the committed files and the
// compiled resources. Images with text are only compared by size, and the others may differ by at
// most one step per channel.
struct Skin {
    const char* name;
    int width;
    int height;
    int frames;      // sprite frames side by side; 1 for a plain image
    bool hasGlyphs;  // drawn with a font: not compared pixel for pixel
};

const Skin kSkins[] = {
    {"ckb_unchecked.png", 52, 13, 4, false},
    {"ckb_checked.png", 52, 13, 4, false},
    {"combox_arrow_down.png", 84, 21, 4, false},
    {"menu_indicator.png", 96, 33, 3, false},
    {"header_arrow_up.png", 12, 8, 1, false},
    {"header_arrow_down.png", 12, 8, 1, false},
    {"close.png", 136, 40, 4, false},
    {"normal.png", 136, 40, 4, false},
    {"close_RL58.png", 136, 40, 4, false},
    {"max_RL58.png", 136, 40, 4, false},
    {"min_RL58.png", 136, 40, 4, false},
    {"help_RL58.png", 136, 40, 4, false},
    {"divide_open.png", 88, 22, 4, false},
    {"divide_close.png", 88, 22, 4, false},
    {"tree_hover_l.png", 14, 36, 1, false},
    {"tree_hover_m.png", 14, 36, 1, false},
    {"tree_hover_r.png", 14, 36, 1, false},
    {"tree_selected_l.png", 14, 36, 1, false},
    {"tree_selected_m.png", 14, 36, 1, false},
    {"tree_selected_r.png", 14, 36, 1, false},
    {"Warning.png", 47, 47, 1, false},
    {"Error.png", 47, 47, 1, false},
    {"Information.png", 47, 47, 1, false},
    {"info.png", 30, 30, 1, false},
    {"success.png", 22, 22, 1, false},
    {"fail.png", 22, 22, 1, false},
    {"update.png", 22, 22, 1, false},
    {"Lunteq_logo_230x50px.png", 230, 50, 1, true},
    {"Velmora_RL58.png", 128, 128, 1, true},
};

QString resource(const char* name) {
    return QStringLiteral(":/skin/") + QLatin1String(name);
}

QImage argb(const QString& path) {
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

// Antialiased edges come out of QPainter's CPU-specific blending paths, which
// round a few pixels one step apart from one machine to the next.
int largestChannelDifference(const QImage& a, const QImage& b) {
    // 256 is above any possible channel difference, which is at most 255, so images of different
    // sizes always fail a "≤ 1" check.
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest =
                std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// Checks columns from ≤ x < to across the full height. An empty range returns true.
bool transparentColumns(const QImage& image, int from, int to) {
    for (int x = from; x < to; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) != 0) return false;
        }
    }
    return true;
}

std::vector<QImage> gifFrames(const QString& path) {
    std::vector<QImage> frames;
    QImageReader reader(path);
    // Reads frames until the reader returns a null image. Every frame is converted to one format,
    // so two lists compare by pixels, not by how they are stored.
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
        frames.push_back(frame.convertToFormat(QImage::Format_ARGB32));
    }
    return frames;
}

TEST(Skins, TheResourcesAreExactlyTheSkinAndTheSheetUncompressed) {
    std::set<QString> expected = {QStringLiteral(":/skin/qss/stylesheet.css"),
                                  QStringLiteral(":/skin/wait.gif")};
    for (const Skin& s : kSkins) expected.insert(resource(s.name));
    // 29 skins plus the sheet and wait.gif make 31. A name listed twice in kSkins would collapse
    // in the set and change this count.
    EXPECT_EQ(expected.size(), 31u);
    std::set<QString> found;
    for (QDirIterator it(QStringLiteral(":/skin"), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        found.insert(it.next());
    }
    // Comparing sets makes order irrelevant. Any extra file, including one in a subfolder such as
    // qss, makes the sets differ.
    EXPECT_EQ(found, expected);
    for (const QString& path : expected) {
        EXPECT_EQ(QResource(path).compressionAlgorithm(), QResource::NoCompression)
            << path.toStdString();
    }
}

TEST(Skins, EachImageHasItsSizeAndFrames) {
    for (const Skin& s : kSkins) {
        const QImage image = argb(resource(s.name));
        ASSERT_FALSE(image.isNull()) << s.name;
        EXPECT_EQ(image.size(), QSize(s.width, s.height)) << s.name;
        // Each frame holds a drawing of its own.
        const int frameWidth = s.width / s.frames;
        std::vector<QImage> frames;
        for (int k = 0; k < s.frames; ++k) {
            const QImage frame = image.copy(k * frameWidth, 0, frameWidth, s.height);
            // A frame must have at least one non-transparent pixel and must differ from every
            // earlier frame. A one-frame image only has to be non-blank.
            EXPECT_FALSE(transparentColumns(frame, 0, frameWidth)) << s.name << " frame " << k;
            for (const QImage& before : frames) EXPECT_NE(frame, before) << s.name << " " << k;
            frames.push_back(frame);
        }
    }
}

TEST(Skins, ComboArrowKeepsClearOfItsFrameEdges) {
    // ToolButton cuts 23 px at x 0 and 23 out of the 21-px frames: with 4 px
    // clear at each side each cut shows exactly one arrow.
    const QImage strip = argb(resource("combox_arrow_down.png"));
    for (int k = 0; k < 4; ++k) {
        // Frame k starts at x = 21k. Columns 0–3 and 17–20 of each frame must be fully
        // transparent.
        const QImage frame = strip.copy(k * 21, 0, 21, 21);
        EXPECT_TRUE(transparentColumns(frame, 0, 4)) << k;
        EXPECT_TRUE(transparentColumns(frame, 17, 21)) << k;
    }
}

TEST(Skins, WaitAnimationPlays) {
    QMovie movie(QStringLiteral(":/skin/wait.gif"));
    ASSERT_TRUE(movie.isValid());
    EXPECT_GT(movie.frameCount(), 1);
    const std::vector<QImage> frames = gifFrames(QStringLiteral(":/skin/wait.gif"));
    ASSERT_EQ(int(frames.size()), movie.frameCount());
    for (const QImage& f : frames) EXPECT_EQ(f.size(), QSize(56, 56));
    // Safe to index because the frame count was checked to be above one. Two equal opening frames
    // would make the animation look still at its start.
    EXPECT_NE(frames[0], frames[1]);

    QImageReader reader(QStringLiteral(":/skin/wait.gif"));
    // The delay and loop count are read after the first frame, once the reader has parsed the
    // GIF's header and first frame.
    reader.read();
    EXPECT_GT(reader.nextImageDelay(), 0);
    EXPECT_EQ(reader.loopCount(), -1);  // forever

    QSignalSpy changed(&movie, &QMovie::frameChanged);
    movie.start();
    // qWaitFor keeps the event loop running, which is what drives the movie's timer. Three changes
    // show that it keeps advancing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 3; }));
    EXPECT_EQ(movie.currentImage().size(), QSize(56, 56));
}

TEST(Skins, MakeSkinDrawsTheCommittedImagesAgain) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess makeSkin;
    // The program's output goes straight into the test log.
    makeSkin.setProcessChannelMode(QProcess::ForwardedChannels);
    makeSkin.start(QStringLiteral(QYN_MAKE_SKIN), {out.path()});
    // The program may take up to 120000 ms, that is two minutes.
    ASSERT_TRUE(makeSkin.waitForFinished(120000));
    ASSERT_EQ(makeSkin.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(makeSkin.exitCode(), 0);

    const QString committed = qyn::test::SourceQPath("/resources/skin/");
    for (const Skin& s : kSkins) {
        const QImage drawn = argb(out.filePath(QLatin1String(s.name)));
        ASSERT_EQ(drawn.size(), QSize(s.width, s.height)) << s.name;
        const QImage kept = argb(committed + QLatin1String(s.name));
        // The committed file must match the compiled resource exactly, so a rebuilt file is not
        // silently missing from the resources.
        EXPECT_EQ(kept, argb(resource(s.name))) << s.name << ": resource and file differ";
        if (!s.hasGlyphs) {
            // Images without text may differ by one step per channel. Images with text are only
            // checked for size above.
            EXPECT_LE(largestChannelDifference(drawn, kept), 1) << s.name;
        }
    }
    const auto drawnWait = gifFrames(out.filePath(QStringLiteral("wait.gif")));
    // GIF frames are compared exactly, with no tolerance, against both the committed file and the
    // resource.
    EXPECT_EQ(drawnWait, gifFrames(committed + QStringLiteral("wait.gif")));
    EXPECT_EQ(drawnWait, gifFrames(QStringLiteral(":/skin/wait.gif")));
}

}  // namespace
