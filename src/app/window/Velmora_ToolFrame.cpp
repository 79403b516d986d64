// The window's widgets, their connections, the settings tabs and the frame:
// geometry, maximising, dragging by the title, keys and focus.
#include <QAction>
#include <QActionGroup>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include "app/devicelist/DeviceNameFilterMenu.h"
#include "app/devicelist/DeviceTreeHeaderView.h"
#include "app/devicelist/DeviceTypeFilterMenu.h"
#include "app/devicelist/IPFilterMenu.h"
#include "app/devicelist/MacFilterMenu.h"
#include "app/window/Velmora_Tool.h"

#include <algorithm>
#include "foundation/settings/CheckedSetting.h"
#include "foundation/settings/IniFile.h"
#include "foundation/settings/Translator.h"
#include "panels/DeviceActivateDlg.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DeviceDatetimeDlg.h"
#include "panels/DeviceNetConfigDlg.h"
#include "panels/DeviceOsdDlg.h"
#include "panels/DevicePicParamDlg.h"
#include "panels/DevicePwdConfigDlg.h"
#include "panels/DeviceUpdateDlg.h"
#include "panels/DeviceZoneDlg.h"
#include "widgets/BorderImage.h"
#include "widgets/HeaderButton.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/NcFramelessHelper.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNComboBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/ToolButton.h"
#include "widgets/VistaTreeWidget.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

// A skin sprite's frames side by side: normal, hover, pressed, disabled.
QString spriteSheet(const QString& image, int frameWidth, const QString& extra = {}) {
    // Four frames of width frameWidth sit side by side, and the border-image slices cut k frames
    // from the left and 3 - k from the right, leaving only frame k. With width 34 and k = 1 the
    // slice is "0 68 0 34", keeping pixels 34 to 67.
    const auto frame = [&](int k) {
        return QStringLiteral("border-image:url(%1) 0 %2 0 %3;")
            .arg(image)
            .arg((3 - k) * frameWidth)
            .arg(k * frameWidth);
    };
    // The extra rules go into the normal state only; hover, pressed and disabled states carry just
    // their frame.
    return QStringLiteral(
               "QYNButton{%1%2}QYNButton:hover{%3}QYNButton:pressed{%4}"
               "QYNButton:disabled{%5}")
        .arg(frame(0), extra, frame(1), frame(2), frame(3));
}

const QString kListButtonSheet = QStringLiteral(
    "QYNButton{font-size:16px;color:rgb(255,255,255);border-radius:4px;"
    "background-color:rgb(157,167,180);}"
    "QYNButton:hover{background-color:rgb(133,143,158);}"
    "QYNButton:pressed{background-color:rgb(108,121,138);}"
    "QYNButton:disabled{background-color:rgb(192,198,206);}");

const QString kBarButtonSheet = QStringLiteral(
    "QYNButton{font-size:16px;color:rgb(255,255,255);border-radius:5px;"
    "background:rgb(157,167,180);}"
    "QYNButton:hover{background:rgb(133,143,158);}"
    "QYNButton:pressed{background:rgb(108,121,138);}"
    "QYNButton:disabled{background:rgb(192,198,206);}");

const QString kSeparatorSheet = QStringLiteral("background-color:rgb(205,213,214);");

bool onWayland() {
    // A prefix test, so every Qt platform name that begins with "wayland" counts.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

// Order matters here. buildColumnFilters parents its buttons to the header made by
// buildDeviceTree, and buildTreeColumns places those buttons into header sections.
void Velmora_Tool::buildWidgets() {
    QYN_DCHECK_GUI_THREAD();
    buildTitleBar();
    buildHelpMenu();
    buildToolBar();
    buildDeviceTree();
    buildColumnFilters();
    buildTreeColumns();
    buildListCounts();
    buildTabsAndPreview();
    buildBottomBar();
}

// The frame, the bars, the logo, the title and the window buttons.
void Velmora_Tool::buildTitleBar() {
    QYN_DCHECK_GUI_THREAD();
    // Every widget is a direct child of the window with no layout; resizeEvent and layoutDeviceBar
    // give them absolute positions.
    m_pMainFrame = new QWidget(this);
    m_pMainFrame->setStyleSheet(QStringLiteral(
        "background-color:rgb(255,255,255);border-left:6px solid rgb(0,159,227);"
        "border-right:6px solid rgb(0,159,227);border-bottom:6px solid rgb(0,159,227);"));
    m_pBarUpper = new QWidget(this);
    m_pBarUpper->setStyleSheet(
        QStringLiteral("background-color:rgb(245,245,245);border-left:2px solid rgb(101,203,241);"
                       "border-bottom:2px solid rgb(101,203,241);"));
    m_pBarLower = new QWidget(this);
    m_pBarLower->setStyleSheet(QStringLiteral(
        "background-color:rgb(245,245,245);border-left:2px solid rgb(101,203,241);"));

    m_pLogo = new QYNLabel(QString(), this);
    m_pLogo->setAlignment(Qt::AlignCenter);
    m_pLogo->setFixedSize(230, 50);
    const QPixmap logo(QStringLiteral(":/skin/Lunteq_logo_230x50px.png"));
    if (!logo.isNull()) {
        // The logo is stretched to 230 by 50 without keeping its aspect ratio. A missing resource
        // leaves the label empty.
        m_pLogo->setPixmap(
            logo.scaled(m_pLogo->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    m_pLogo->setStyleSheet(QStringLiteral("background-color:rgb(0,159,227);"));

    const QString titleSheet = QStringLiteral(
        "QYNLabel{font-size:20px;color:rgb(255,255,255);background-color:rgb(0,159,227);}");
    m_pTitleStrip = new QYNLabel(QString(), this);
    // eventFilter acts only on double clicks over m_pTitle; events from the strip are passed on
    // untouched.
    m_pTitleStrip->installEventFilter(this);
    m_pTitleStrip->setAlignment(Qt::AlignCenter);
    m_pTitleStrip->setStyleSheet(titleSheet);
    m_pTitle = new QYNLabel(QCoreApplication::applicationName(), this);
    m_pTitle->installEventFilter(this);
    m_pTitle->setAlignment(Qt::AlignCenter);
    m_pTitle->setStyleSheet(titleSheet);

    m_pBtnMin = new QYNButton(this);
    // The frame width 34 equals the 34-pixel width these buttons get in resizeEvent, so one frame
    // fills a button exactly.
    m_pBtnMin->setStyleSheet(spriteSheet(QStringLiteral(":/skin/min_RL58.png"), 34));
    m_pBtnMax = new QYNButton(this);
    m_pBtnMax->setStyleSheet(spriteSheet(QStringLiteral(":/skin/max_RL58.png"), 34));
    m_pBtnClose = new QYNButton(this);
    m_pBtnClose->setStyleSheet(spriteSheet(QStringLiteral(":/skin/close_RL58.png"), 34));
}

// The help button and its menu.
void Velmora_Tool::buildHelpMenu() {
    QYN_DCHECK_GUI_THREAD();
    m_pBtnHelp = new QYNButton(this);
    m_pBtnHelp->setStyleSheet(spriteSheet(QStringLiteral(":/skin/help_RL58.png"), 34) +
                              QStringLiteral("QYNButton::menu-indicator{image:none;}"));
    m_pHelpMenu = new QMenu(m_pBtnHelp);
    auto* helpGroup = new QActionGroup(m_pHelpMenu);
    const struct {
        const char* key;
        int id;
    } helpActions[] = {
        {"IDCS_MODIFY_VIDEO_USERPWD", 0}, {nullptr, -1}, {"IDCS_MODIFY_EXPORT_USERPWD", 1},
        {"IDCS_ABOUT_TOOL", 2},           {nullptr, -1}, {"IDCS_CLOSED", 3}};
    for (const auto& a : helpActions) {
        if (!a.key) {
            m_pHelpMenu->addSeparator();
            continue;
        }
        QAction* action = m_pHelpMenu->addAction(translated(a.key));
        action->setData(a.id);
        helpGroup->addAction(action);
    }
    m_pBtnHelp->setMenu(m_pHelpMenu);
    connect(m_pHelpMenu, &QMenu::triggered, this, &Velmora_Tool::slot_helpMenuTriggered);
}

// The tool bar: refresh with its interval menu, the device bar button.
void Velmora_Tool::buildToolBar() {
    QYN_DCHECK_GUI_THREAD();
    m_pToolBar = new QFrame(this);
    m_pToolBar->setStyleSheet(QStringLiteral("background-color:rgb(233,237,240);"));

    m_pBtnRefresh = new ToolButton(translated("IDCS_REFRESH"), true, this);
    m_pRefreshMenu = m_pBtnRefresh->menu();
    auto* refreshGroup = new QActionGroup(m_pRefreshMenu);
    refreshGroup->setExclusive(true);
    const int interval = m_hooks.autoSearchTime();
    const struct {
        const char* key;
        int seconds;
    } refreshActions[] = {{"IDCS_REFRESH_DISABLE", 0},
                          {"IDCS_AUTO_REFRESH_BY_5S", 5},
                          {"IDCS_AUTO_REFRESH_BY_10S", 10},
                          {"IDCS_AUTO_REFRESH_BY_15S", 15}};
    for (const auto& a : refreshActions) {
        QAction* action = m_pRefreshMenu->addAction(translated(a.key));
        action->setCheckable(true);
        action->setData(a.seconds);
        refreshGroup->addAction(action);
        // An action is checked only for a nonzero interval that equals one of the listed values.
        // An interval of 0, or of 7, leaves every action unchecked, including the disable entry.
        if (a.seconds != 0 && a.seconds == interval) action->setChecked(true);
    }
    connect(m_pRefreshMenu, &QMenu::triggered, this, &Velmora_Tool::slot_refreshMenuTriggered);
    connect(m_pBtnRefresh, &QAbstractButton::clicked, this, &Velmora_Tool::slot_refresh);

    m_pBtnDeviceBar = new QYNButton(this);
    m_pBtnDeviceBar->setCheckable(true);
    // Checked means the device bar is shown. This happens before connectWidgets connects toggled,
    // so no slot runs here.
    m_pBtnDeviceBar->setChecked(true);
    m_pBtnDeviceBar->setStyleSheet(
        spriteSheet(QStringLiteral(":/skin/divide_close.png"), 22,
                    QStringLiteral("border-radius:0px;background:rgb(233,237,240);")));
}

// The device tree and its header.
void Velmora_Tool::buildDeviceTree() {
    QYN_DCHECK_GUI_THREAD();
    m_pTreeWidget = new VistaTreeWidget(this);
    m_pHeader =
        new DeviceTreeHeaderView(Qt::Horizontal, m_pTreeWidget, m_pTreeWidget, m_columnVisible);
    m_pHeader->setMinimumSectionSize(70);
    m_pHeader->setStretchLastSection(false);
    m_pTreeWidget->setHeader(m_pHeader);
    // No sort indicator is drawn, and buildTreeColumns also turns sorting off, so rows keep the
    // order in which they were added.
    m_pHeader->setSortIndicatorShown(false);
}

// The column filter menus, their header buttons and the device type group.
void Velmora_Tool::buildColumnFilters() {
    QYN_DCHECK_GUI_THREAD();
    m_pNameMenu = new DeviceNameFilterMenu(COL_NAME, this);
    m_pTypeMenu = new DeviceTypeFilterMenu(COL_TYPE, this);
    m_pIpMenu = new IPFilterMenu(COL_IP, this);
    m_pMacMenu = new MacFilterMenu(COL_MAC, this);
    const std::pair<int, QMenu*> filterMenus[] = {{COL_NAME, m_pNameMenu},
                                                  {COL_TYPE, m_pTypeMenu},
                                                  {COL_IP, m_pIpMenu},
                                                  {COL_MAC, m_pMacMenu}};
    // Only these four columns get a filter button, each stored in m_headerButtons under its column
    // number.
    for (const auto& [column, menu] : filterMenus) {
        auto* button = new HeaderButton(m_pHeader);
        button->setMenu(menu);
        m_headerButtons.insert(column, button);
    }
    connect(m_pNameMenu, &DeviceNameFilterMenu::filterChanged, this,
            &Velmora_Tool::slot_deviceNameMenuTriggered);
    connect(m_pTypeMenu, &QMenu::triggered, this, &Velmora_Tool::slot_deviceTypeMenuTriggered);
    connect(m_pIpMenu, &IPFilterMenu::filterChanged, this,
            &Velmora_Tool::slot_ipaddressMenuTriggered);
    connect(m_pMacMenu, &MacFilterMenu::filterChanged, this, &Velmora_Tool::slot_macMenuTriggered);
    connect(m_pNameMenu, &EditFilterMenu::filterCleared, this, &Velmora_Tool::slot_filterCleared);
    connect(m_pIpMenu, &EditFilterMenu::filterCleared, this, &Velmora_Tool::slot_filterCleared);
    connect(m_pMacMenu, &EditFilterMenu::filterCleared, this, &Velmora_Tool::slot_filterCleared);
    // qOverload selects the hide and show overloads that take an int; the plain QWidget hide and
    // show take no argument.
    for (ColumnFilterMenu* menu :
         {static_cast<ColumnFilterMenu*>(m_pNameMenu), static_cast<ColumnFilterMenu*>(m_pTypeMenu),
          static_cast<ColumnFilterMenu*>(m_pIpMenu), static_cast<ColumnFilterMenu*>(m_pMacMenu)}) {
        connect(menu, qOverload<int>(&ColumnFilterMenu::hide), m_pHeader,
                &DeviceTreeHeaderView::slot_hide);
        connect(menu, qOverload<int>(&ColumnFilterMenu::show), m_pHeader,
                &DeviceTreeHeaderView::slot_show);
    }
    connect(m_pHeader, &DeviceTreeHeaderView::sig_columnVisibleChanged, this,
            &Velmora_Tool::slot_columnVisibleChanged);

    m_pTypeGroup = new QActionGroup(this);
    m_pTypeGroup->setExclusive(true);
    m_pAllDeviceAction = new QAction(translated("IDCS_ALL_DEVICE"), m_pTypeMenu);
    m_pAllDeviceAction->setCheckable(true);
    // Exclusive group: "all devices" starts checked, and checking another action in the group
    // unchecks it.
    m_pAllDeviceAction->setChecked(true);
    m_pTypeGroup->addAction(m_pAllDeviceAction);
    m_pTypeMenu->addAction(m_pAllDeviceAction);
}

// The tree: titles, widths and visibility, the filter buttons, no sorting.
void Velmora_Tool::buildTreeColumns() {
    QYN_DCHECK_GUI_THREAD();
    QStringList titles;
    for (int c = 0; c < COL_COUNT; ++c) titles << columnTitle(c);
    m_pTreeWidget->setHeaderLabels(titles);
    for (int c = 0; c < COL_COUNT; ++c) {
        // Saved widths and visibility win; a column absent from either map falls back to its
        // default.
        m_pTreeWidget->setColumnWidth(c, m_columnWidths.value(c, defaultColumnWidth(c)));
        m_pTreeWidget->setColumnHidden(c, !m_columnVisible.value(c, defaultColumnVisible(c)));
    }
    for (auto it = m_headerButtons.cbegin(); it != m_headerButtons.cend(); ++it) {
        // Runs after setHeaderLabels, so every keyed section already exists when its button is
        // placed at the right edge.
        m_pHeader->setSectionWidget(it.key(), it.value(), CheckBoxHeaderView::Right);
    }
    m_pTreeWidget->setSortingEnabled(false);
}

// The choice buttons under the list and the chosen/total counts.
void Velmora_Tool::buildListCounts() {
    QYN_DCHECK_GUI_THREAD();
    m_pBtnAll = new QYNButton(translated("IDCS_DEVICE_ALL"), this);
    m_pBtnClear = new QYNButton(translated("IDCS_DEVICE_CLEAR"), this);
    m_pBtnSame = new QYNButton(translated("IDCS_DEVICE_SAME"), this);
    for (QYNButton* b : {m_pBtnAll, m_pBtnClear, m_pBtnSame}) b->setStyleSheet(kListButtonSheet);

    m_pListSeparator = new QFrame(this);
    m_pListSeparator->setStyleSheet(kSeparatorSheet);

    const QString countSheet = QStringLiteral("QYNLabel{font-size:16px;color:#a9aeb3;}");
    m_pHaveChoose = new QYNLabel(translated("IDCS_HAVE_CHOOSE"), this);
    m_pCheckedCount = new QYNLabel(QStringLiteral("0"), this);
    m_pSlash = new QYNLabel(QStringLiteral("/"), this);
    m_pTotalCount = new QYNLabel(QStringLiteral("0"), this);
    for (QYNLabel* l : {m_pHaveChoose, m_pCheckedCount, m_pSlash, m_pTotalCount}) {
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(countSheet);
    }
}

// The settings tabs and the preview area.
void Velmora_Tool::buildTabsAndPreview() {
    QYN_DCHECK_GUI_THREAD();
    m_pTabBackground = new QFrame(this);
    m_pTabBackground->setStyleSheet(
        QStringLiteral("background-color:rgb(233,237,240);border-top:2px solid rgb(101,203,241);"));
    m_pTabWidget = createSettingsTabs();

    m_pPreview = new PreviewWidget(this);
    m_pPreview->setStyleSheet(QStringLiteral("background-color:rgb(30,25,20);border-bottom:none;"));
    // A child of the preview, placed at 0,0 with the preview's own 309 by 214 size in resizeEvent,
    // so it covers the preview exactly.
    m_pPreviewMsg = new QYNLabel(QString(), m_pPreview);
    m_pPreviewMsg->setAlignment(Qt::AlignCenter);
    m_pPreviewMsg->setStyleSheet(QStringLiteral("color:white;background:transparent;"));
    m_pPreviewMsg->hide();
}

// The bottom bar: restore, export, the note and the network adapter.
void Velmora_Tool::buildBottomBar() {
    QYN_DCHECK_GUI_THREAD();
    m_pMacCaption = new QYNLabel(translated("IDCS_DEVICE_MAC"), this);
    m_pCurrentMac = new MacAddrEdit(this);
    m_pCurrentMac->setEnabled(false);
    m_pBarSeparator1 = new QYNLabel(QString(), this);
    m_pBarSeparator1->setStyleSheet(kSeparatorSheet);
    m_pRestoreMac = new MacAddrEdit(this);
    m_pBtnRestore = new QYNButton(translated("IDCS_DEVICE_RESTORE"), this);
    m_pBtnRestore->setStyleSheet(kBarButtonSheet);
    m_pExportPwdCaption = new QYNLabel(translated("IDCS_DEVICE_PWD"), this);
    m_pExportPwdCaption->setAlignment(Qt::AlignLeft);
    m_pExportPwd = new QYNLineEdit(this);
    // Up to 19 characters can be typed; the text is masked.
    m_pExportPwd->setMaxLength(19);
    m_pExportPwd->setEchoMode(QLineEdit::Password);
    m_pBtnExport = new QYNButton(translated("IDCS_DEVICE_EXPORT"), this);
    m_pBtnExport->setStyleSheet(kBarButtonSheet);
    m_pInfoIcon = new BorderImage(QStringLiteral(":/skin/info.png"), this);
    m_pInfoText = new QYNLabel(translated("IDCS_RESTORE_DEVICE_PASSWORD_INFO"), this);
    m_pInfoText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pInfoText->setWordWrap(true);
    m_pInfoText->setStyleSheet(QStringLiteral("QYNLabel{font-size:13px;color:#7a8490;}"));
    m_pBarSeparator2 = new QYNLabel(QString(), this);
    m_pBarSeparator2->setStyleSheet(kSeparatorSheet);
    m_pAdapterCaption = new QYNLabel(translated("IDCS_NETWORK_ADAPTER"), this);
    m_pAdapterCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pAdapterBox = new QYNComboBox(this);
}

void Velmora_Tool::connectWidgets() {
    QYN_DCHECK_GUI_THREAD();
    connect(m_pBtnMax, &QAbstractButton::clicked, this, &Velmora_Tool::slot_btnMaxClicked);
    connect(m_pBtnMin, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(m_pBtnClose, &QAbstractButton::clicked, this, &QWidget::close);
    connect(m_pBtnDeviceBar, &QAbstractButton::toggled, this, &Velmora_Tool::slot_visibleDeviceBar);
    // Set after the connection on purpose. A stored false unchecks the button, and the toggled
    // slot then hides the bar. A stored true changes nothing, so no signal is sent.
    m_pBtnDeviceBar->setChecked(
        qyn::readBoolSetting(GetUserIni(), L"VideoBarVisible", true, L"CONFIG"));

    connect(m_pBtnAll, &QAbstractButton::clicked, this, &Velmora_Tool::slot_btnAllClicked);
    connect(m_pBtnClear, &QAbstractButton::clicked, this, &Velmora_Tool::slot_btnClearCliceked);
    connect(m_pBtnSame, &QAbstractButton::clicked, this, &Velmora_Tool::slot_btnSameClicked);
    connect(m_pBtnRestore, &QAbstractButton::clicked, this, &Velmora_Tool::slot_btnRestoreClicked);
    connect(m_pBtnExport, &QAbstractButton::clicked, this, &Velmora_Tool::slot_btnExportClicked);
    connect(m_pTreeWidget, &QTreeWidget::itemDoubleClicked, this,
            &Velmora_Tool::slot_itemDoubleClicked);
    connect(m_pTreeWidget, &QTreeWidget::itemClicked, this, &Velmora_Tool::slot_itemClicked);
    connect(m_pTreeWidget, &QTreeWidget::currentItemChanged, this,
            &Velmora_Tool::slot_currentItemChanged);
    connect(m_pHeader, &QHeaderView::sectionResized, this, &Velmora_Tool::slot_sectionResized);
    // The default auto connection runs the slot on the GUI thread as a queued call when the signal
    // is emitted from another thread.
    connect(this, &Velmora_Tool::sig_configNetInfoResult, this,
            &Velmora_Tool::slot_configNetInfoResult);
    m_configNetInfoTimer = new QTimer(this);
    connect(m_configNetInfoTimer, &QTimer::timeout, this, &Velmora_Tool::slot_configNetInfoTimeout);
}

namespace {

// One tab whose panel is made, and then wired by the window, when first
// needed.
template <typename Panel, typename Wire>
void addPanelTab(QTabWidget* tabs, LazyPanel<Panel>& slot, const QString& title, Wire wire) {
    // The factory runs only when the page first needs its panel; wire is copied into it, so it
    // must stay valid until then.
    auto* page = new LazyPanelPage(
        [wire](QWidget* parent) {
            auto* panel = new Panel(parent);
            wire(panel);
            return panel;
        },
        tabs);
    slot.attach(page);
    tabs->addTab(page, title);
}

// One such tab whose panel's one signal goes to one slot of the window.
template <typename Panel, typename Signal, typename Slot>
void addPanelTab(QTabWidget* tabs, LazyPanel<Panel>& slot, const QString& title,
                 Velmora_Tool* window, Signal signal, Slot handler) {
    addPanelTab(tabs, slot, title,
                [=](Panel* panel) { QObject::connect(panel, signal, window, handler); });
}

}  // namespace

QTabWidget* Velmora_Tool::createSettingsTabs() {
    QYN_DCHECK_GUI_THREAD();
    auto* tabs = new QTabWidget(this);
    addPanelTab(tabs, m_pUpdateDlg, translated("IDCS_DEVICE_MUL_UPDATE"), this,
                &DeviceUpdateDlg::sig_update, &Velmora_Tool::slot_update);
    // The panel the window opens on, made before the next pages so that its
    // widgets stand where its page does in the keyboard order.
    m_pUpdateDlg.get();
    // The lambda reads m_localAddress when the panel is created, not when the tab is added.
    addPanelTab(tabs, m_pNetDlg, translated("IDCS_DEVICE_MUL_NET_CONFIG"),
                [this](DeviceNetConfigDlg* p) {
                    QYN_DCHECK_GUI_THREAD();
                    p->setLocalAddress(m_localAddress);
                    connect(p, &DeviceNetConfigDlg::sig_netParamConfig, this,
                            &Velmora_Tool::slot_netParamConfig);
                });
    addPanelTab(tabs, m_pCodeDlg, translated("IDCS_DEVICE_MUL_CODE_CONFIG"),
                [this](DeviceCodeConfigDlg* p) {
                    // Stream fields start read-only on each new code panel.
                    p->setStreamEditable(false);
                    connect(p, &DeviceCodeConfigDlg::sig_queryBitRates, this,
                            &Velmora_Tool::slot_queryBitRates);
                    connect(p, &DeviceCodeConfigDlg::sig_codeParamConfig, this,
                            &Velmora_Tool::slot_codeParamConfig);
                });
    addPanelTab(tabs, m_pPwdDlg, translated("IDCS_DEVICE_MUL_PWD_CONFIG"), this,
                &DevicePwdConfigDlg::sig_pwdParamConfig, &Velmora_Tool::slot_pwdParamConfig);
    addPanelTab(tabs, m_pPicDlg, translated("IDS_SET_PIC_PARAM"), this,
                &DevicePicParamDlg::sig_picParam, &Velmora_Tool::slot_picParamConfig);
    addPanelTab(tabs, m_pZoneDlg, translated("IDS_SET_ZONE"), this, &DeviceZoneDlg::sig_setZone,
                &Velmora_Tool::slot_setZoneConfig);
    addPanelTab(tabs, m_pOsdDlg, translated("IDS_SET_OSD"), this, &DeviceOsdDlg::sig_setOsd,
                &Velmora_Tool::slot_setOsd);
    addPanelTab(tabs, m_pDatetimeDlg, translated("IDCS_SET_DATETIME"), this,
                &DeviceDatetimeDlg::sig_setDatetime, &Velmora_Tool::slot_setDatetimeConfig);
    addPanelTab(tabs, m_pActivateDlg, translated("IDCS_DEVICE_ACTIVATED"), this,
                &CDeviceActivateDlg::sig_activated, &Velmora_Tool::slot_btnActivatedClicked);
    return tabs;
}

QWidget* Velmora_Tool::settingsPanel(int tab) const {
    QYN_DCHECK_GUI_THREAD();
    // The cast holds because createSettingsTabs adds only LazyPanelPage pages. A missing widget or
    // an out-of-range tab yields nullptr.
    auto* page = m_pTabWidget ? static_cast<LazyPanelPage*>(m_pTabWidget->widget(tab)) : nullptr;
    return page ? page->panel() : nullptr;
}

QWidget* Velmora_Tool::previewArea() const {
    QYN_DCHECK_GUI_THREAD();
    return m_pPreview;
}

QPoint Velmora_Tool::previewOffset() const {
    QYN_DCHECK_GUI_THREAD();
    // The preview is a child of the window, so this is its top-left in window coordinates. With a
    // width of 1200 it is (883, 52).
    return m_pPreview ? m_pPreview->mapTo(this, QPoint(0, 0)) : QPoint(0, 0);
}

void Velmora_Tool::resizeEvent(QResizeEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QDialog::resizeEvent(event);
    // Maximised sizes are never saved, so the stored size stays the normal one.
    if (!m_bMaximised) {
        // Best effort, off the GUI thread: a burst of resizes writes the file
        // once more after the first, with the last size; a size that cannot
        // be saved holds until the program ends.
        m_settingsWriter.setInt(L"DialogWidth", width(), L"CONFIG");
        m_settingsWriter.setInt(L"DialogHeight", height(), L"CONFIG");
    }
    // Every widget is placed by hand. The title row has a fixed height of 50, and the right-hand
    // bar is anchored to the width: with w = 1200 the close button sits at x 1158 and the upper
    // bar at x 879.
    const int w = width();
    const int h = height();
    m_pTitleStrip->setGeometry(0, 0, 20, 50);
    m_pLogo->setGeometry(20, 0, 230, 50);
    m_pTitle->setGeometry(250, 0, w - 250, 50);
    m_pBtnHelp->setGeometry(w - 147, 0, 34, 40);
    m_pBtnMin->setGeometry(w - 113, 0, 34, 40);
    m_pBtnMax->setGeometry(w - 79, 0, 34, 40);
    m_pBtnClose->setGeometry(w - 42, 0, 34, 40);
    m_pMainFrame->setGeometry(0, 50, w, h - 50);
    m_pBarUpper->setGeometry(w - 321, 50, 315, 220);
    m_pBarLower->setGeometry(w - 321, 270, 315, h - 526);
    const QFontMetrics fm(m_pBtnRefresh->font());
    m_pBtnRefresh->setGeometry(23, 54, fm.horizontalAdvance(m_pBtnRefresh->text()) + 40, 30);
    m_pBtnAll->setGeometry(14, h - 290, 84, 30);
    m_pBtnClear->setGeometry(109, h - 290, 84, 30);
    m_pBtnSame->setGeometry(204, h - 290, 136, 30);
    m_pPreview->setGeometry(w - 317, 52, 309, 214);
    m_pPreviewMsg->setGeometry(0, 0, 309, 214);
    m_pMacCaption->setGeometry(w - 300, 280, 80, 30);
    m_pCurrentMac->setGeometry(w - 222, 280, 196, 30);
    m_pBarSeparator1->setGeometry(w - 319, 320, 314, 1);
    m_pRestoreMac->setGeometry(w - 300, 330, 182, 30);
    m_pBtnRestore->setGeometry(w - 110, 330, 84, 30);
    m_pInfoIcon->setGeometry(w - 310, 380, 30, 30);
    // The wrapped note's height moves every row beneath it. A note 40 pixels high puts those rows
    // at y = 426.
    const int t = m_pInfoText->heightForWidth(256);
    m_pInfoText->setGeometry(w - 274, 376, 256, t);
    const int y = 386 + t;
    // A caption longer than its 50 pixels takes its room from the field.
    const int extra = std::clamp(
        m_pExportPwdCaption->fontMetrics().horizontalAdvance(m_pExportPwdCaption->text()) + 4 - 50,
        0, 60);
    m_pExportPwdCaption->setGeometry(w - 310, y + 5, 50 + extra, 30);
    m_pExportPwd->setGeometry(w - 260 + extra, y, 142 - extra, 30);
    m_pBtnExport->setGeometry(w - 110, y, 84, 30);
    m_pBarSeparator2->setGeometry(w - 319, y + 40, 314, 1);
    m_pAdapterCaption->setGeometry(w - 310, y + 50, 90, 30);
    m_pAdapterBox->setGeometry(w - 220, y + 50, 210, 30);
    m_pTabBackground->setGeometry(6, h - 256, w - 12, 250);
    m_pTabWidget->setGeometry(6, h - 251, w - 12, 245);

    // Runs after the fixed placements because it places the tool bar, the tree, the separator and
    // the counts for the bar's current state.
    layoutDeviceBar(m_pBtnDeviceBar->isChecked());

    // Kept current only while not maximised, so slot_btnMaxClicked can go back to it.
    if (!m_bMaximised) m_normalGeometry = geometry();
}

void Velmora_Tool::layoutDeviceBar(bool visible) {
    QYN_DCHECK_GUI_THREAD();
    const QList<QWidget*> bar = {
        m_pBarUpper,   m_pBarLower,      m_pPreview,          m_pMacCaption,
        m_pCurrentMac, m_pBarSeparator1, m_pRestoreMac,       m_pBtnRestore,
        m_pInfoIcon,   m_pInfoText,      m_pExportPwdCaption, m_pExportPwd,
        m_pBtnExport,  m_pBarSeparator2, m_pAdapterCaption,   m_pAdapterBox};
    for (QWidget* w : bar) w->setVisible(visible);
    const int W = width();
    const int H = height();
    // R is the right anchor of the count labels, laid out right to left: total, slash, checked
    // count, then the caption. With W = 1200, R is 844 with the bar shown and 1159 with it hidden.
    const int R = visible ? W - 356 : W - 41;
    if (visible) {
        m_pToolBar->setGeometry(6, 50, W - 327, 38);
        m_pBtnDeviceBar->setGeometry(W - 350, 57, 22, 22);
        m_pTreeWidget->setGeometry(5, 88, W - 327, H - 384);
        m_pListSeparator->setGeometry(6, H - 295, W - 328, 1);
    } else {
        m_pToolBar->setGeometry(6, 50, W - 12, 38);
        m_pBtnDeviceBar->setGeometry(W - 35, 57, 22, 22);
        m_pTreeWidget->setGeometry(5, 88, W - 11, H - 384);
        m_pListSeparator->setGeometry(6, H - 295, W - 12, 1);
    }
    m_pTotalCount->setGeometry(R, H - 288, 25, 30);
    m_pSlash->setGeometry(R - 10, H - 288, 10, 30);
    m_pCheckedCount->setGeometry(R - 35, H - 288, 25, 30);
    m_pHaveChoose->setGeometry(R - 105, H - 288, 70, 30);
    // The tool bar is built before the button, so the button stays above it.
    m_pToolBar->lower();
    // The main frame is a full-size background with borders, so it goes below every sibling.
    m_pMainFrame->lower();
    // The sprite follows the state: the "close" arrow while the bar shows, the "open" arrow while
    // it is hidden.
    m_pBtnDeviceBar->setStyleSheet(spriteSheet(visible ? QStringLiteral(":/skin/divide_close.png")
                                                       : QStringLiteral(":/skin/divide_open.png"),
                                               22));
}

void Velmora_Tool::slot_btnMaxClicked() {
    QYN_DCHECK_GUI_THREAD();
    // The flag flips before setGeometry. The resize that follows then sees the maximised state,
    // neither saving the size nor overwriting m_normalGeometry. Without a primary screen the flag
    // still flips, but the geometry stays the same.
    m_bMaximised = !m_bMaximised;
    if (m_bMaximised) {
        m_normalGeometry = geometry();
        m_pBtnMax->setStyleSheet(spriteSheet(QStringLiteral(":/skin/normal.png"), 34,
                                             QStringLiteral("background:transparent;")));
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            setGeometry(screen->availableGeometry());
        }
        // While maximised, the frameless helper may neither move nor resize the window.
        m_pFrameless->setMoveEnabled(false);
        m_pFrameless->setResizeEnabled(false);
    } else {
        m_pBtnMax->setStyleSheet(spriteSheet(QStringLiteral(":/skin/max_RL58.png"), 34,
                                             QStringLiteral("background:transparent;")));
        // The flag is already false, so this restore's resize saves the normal size again.
        setGeometry(m_normalGeometry);
        m_pFrameless->setMoveEnabled(true);
        m_pFrameless->setResizeEnabled(true);
    }
}

bool Velmora_Tool::eventFilter(QObject* watched, QEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    if (watched == m_pTitle && event->type() == QEvent::MouseButtonDblClick) {
        // Only title double clicks toggle maximising; the event still goes on to the base filter.
        slot_btnMaxClicked();
    }
    return QDialog::eventFilter(watched, event);
}

void Velmora_Tool::mousePressEvent(QMouseEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    // The top 50 pixels are the title row. On Wayland, if the system move cannot start, the manual
    // drag below takes over.
    if (event->button() == Qt::LeftButton && event->position().y() < 50) {
        // A Wayland client cannot place its own window; the compositor moves it.
        if (onWayland() && windowHandle() && windowHandle()->startSystemMove()) {
            event->accept();
            return;
        }
        // Keeping the press offset from the frame's corner stops the window from jumping under the
        // cursor.
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        m_bDragging = true;
        event->accept();
    }
    QDialog::mousePressEvent(event);
}

void Velmora_Tool::mouseMoveEvent(QMouseEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    // The buttons must equal the left button alone, so holding a second button stops the move.
    if (event->buttons() == Qt::LeftButton && m_bDragging) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
    }
    QDialog::mouseMoveEvent(event);
}

void Velmora_Tool::mouseReleaseEvent(QMouseEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    // Any button release ends the drag.
    m_bDragging = false;
    QDialog::mouseReleaseEvent(event);
}

void Velmora_Tool::keyPressEvent(QKeyEvent* event) {
    // Escape never closes the window. Nor do Enter and Return: a field
    // hands them on unused, and the dialog's handler would press whatever
    // button it took for the default (the close button, at worst).
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Enter:
        case Qt::Key_Return:
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void Velmora_Tool::showEvent(QShowEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QDialog::showEvent(event);
    m_pBtnMax->setFocus();
}
