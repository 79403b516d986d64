// Screenshots of the five settings tabs and the busy indicator in both
// program languages, to build/screens/; every shown text fits its widget and
// every shown widget lies within its tab.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "PanelTestUtil.h"
#include "panels/DeviceDatetimeDlg.h"
#include "panels/DeviceOsdDlg.h"
#include "panels/DevicePicParamDlg.h"
#include "panels/DeviceUpdateDlg.h"
#include "panels/DeviceZoneDlg.h"
#include "panels/WaitDlg.h"

namespace {

const QString kScreens = QStringLiteral(QYN_SOURCE_DIR "/build/screens/");

bool save(QWidget* w, const QString& name) {
    return QDir().mkpath(kScreens) && w->grab().save(kScreens + name);
}

// Texts that do not fit, and shown widgets reaching out of the tab.
QStringList misfits(QWidget* panel) {
    QStringList bad;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(panel) || w->parentWidget() != panel) continue;
        const QRect r = w->geometry();
        auto* label = qobject_cast<QLabel*>(w);
        // A label may reach past the tab's edge as long as its text does not.
        const int right =
            label ? r.x() + label->fontMetrics().horizontalAdvance(label->text()) : r.right();
        if (right >= panel->width() || r.bottom() >= panel->height()) {
            bad << QStringLiteral("outside: %1").arg(w->objectName());
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // Room for the drop-down arrow besides the longest item.
            for (int i = 0; i < combo->count(); ++i) {
                const int need = combo->fontMetrics().horizontalAdvance(combo->itemText(i)) + 30;
                if (need > combo->width()) {
                    bad << QStringLiteral("clipped item '%1' %2 > %3")
                               .arg(combo->itemText(i))
                               .arg(need)
                               .arg(combo->width());
                }
            }
        } else if (label && !label->movie()) {
            const int need = label->fontMetrics().horizontalAdvance(label->text());
            if (need > label->contentsRect().width()) {
                bad << QStringLiteral("clipped label '%1' %2 > %3")
                           .arg(label->text())
                           .arg(need)
                           .arg(label->contentsRect().width());
            }
        } else if (auto* box = qobject_cast<QAbstractButton*>(w)) {
            const int need = qobject_cast<QPushButton*>(box)
                                 ? box->fontMetrics().horizontalAdvance(box->text()) + 4
                                 : box->sizeHint().width();
            if (!box->text().isEmpty() && need > box->width()) {
                bad << QStringLiteral("clipped button '%1' %2 > %3")
                           .arg(box->text())
                           .arg(need)
                           .arg(box->width());
            }
        }
    }
    return bad;
}

struct Tab {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

const Tab kTabs[] = {
    {"firmware", [] { return std::make_unique<DeviceUpdateDlg>(); }},
    {"image", [] { return std::make_unique<DevicePicParamDlg>(); }},
    {"image_blc",
     [] {
         auto p = std::make_unique<DevicePicParamDlg>();
         p->parseImageConfig(paneltest::readFixture("image/blc_camera.xml"));
         return p;
     }},
    {"zone",
     [] {
         auto p = std::make_unique<DeviceZoneDlg>();
         p->findChild<QCheckBox*>(QStringLiteral("checkDst"))->click();
         p->setRuleRowsHidden(false);
         return p;
     }},
    {"osd", [] { return std::make_unique<DeviceOsdDlg>(); }},
    {"datetime", [] { return std::make_unique<DeviceDatetimeDlg>(); }},
};

struct Language {
    int id;
    const char* suffix;
};

class PanelScreens : public ::testing::TestWithParam<Language> {};

TEST_P(PanelScreens, TabsFitAndAreSaved) {
    qyntest::loadProgramLanguage(GetParam().id);
    for (const Tab& tab : kTabs) {
        std::unique_ptr<QWidget> panel = tab.make();
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        const QString name = QStringLiteral("panel_%1_%2.png").arg(tab.name, GetParam().suffix);
        EXPECT_TRUE(save(panel.get(), name)) << name.toStdString();
        const QStringList bad = misfits(panel.get());
        EXPECT_TRUE(bad.isEmpty()) << tab.name << " " << GetParam().suffix << ":\n"
                                   << bad.join(QLatin1Char('\n')).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, PanelScreens,
                         ::testing::Values(Language{0x040e, "hu"}, Language{0x0409, "en"}),
                         [](const auto& info) { return std::string(info.param.suffix); });

TEST(PanelScreens, WaitIndicator) {
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    CWaitDlg wait(&parent);
    wait.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wait));
    EXPECT_TRUE(save(&wait, QStringLiteral("wait_indicator.png")));
}

}  // namespace
