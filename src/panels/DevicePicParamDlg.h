// The image tab: the image parameters written to every checked camera. It
// shows only the rows the first checked camera reported, with its ranges.
#pragma once

#include <QWidget>

#include <initializer_list>
#include <memory>
#include <string_view>

#include "foundation/concurrency/GuiThread.h"

class QCheckBox;
class QSlider;
class QTimeEdit;
class QYNButton;
class QYNCheckBox;
class QYNComboBox;
class QYNLabel;
class QYNLineEdit;
class QYNSlider;

namespace qyn {
class CMarkupSTL;
}

// One parameter's range as the camera reports it.
struct ImageParamRange {
    int min = 0;
    int max = 0;
    int def = 0;
};

// Which rows the camera offers; all true until an answer says otherwise.
struct ImageParamFlags {
    bool bright = true;
    bool saturation = true;
    bool contrast = true;
    bool hue = true;
    bool mirror = true;
    bool flip = true;
    bool wdr = true;
    bool whiteBalance = true;
    bool red = true;
    bool blue = true;
    bool denoise = true;
    bool sharpen = true;
    bool irCutMode = true;
    bool irCutSensitivity = true;  // covers the two switching times too
    bool infrared = true;
    bool rotation = true;
};

class DevicePicParamDlg : public QWidget {
    Q_OBJECT
public:
    explicit DevicePicParamDlg(QWidget* parent = nullptr);
    ~DevicePicParamDlg() override;

    // True when either text is empty.
    [[nodiscard]] bool getUserPassword(QString& user, QString& password) const;
    void setUserName(const QString& name);
    void setSetButtonEnabled(bool enabled);

    // Reads the camera's "GetImageConfig" answer (UTF-8; read up to its
    // length or its first zero byte). False, with nothing changed, when it
    // has no `config` element.
    [[nodiscard]] bool parseImageConfig(std::string_view answer);
    // The "SetImageConfig" request body: the document text and one zero
    // byte; the length counts the zero.
    void buildImageXml(std::unique_ptr<char[]>& buffer, int& length) const;

    void showAvailableParams();
    void updateDynamicRows();
    void setFontSize(int pixels);

    // True when the camera offers WDR, false for backlight compensation.
    bool wdrMode() const {
        QYN_DCHECK_GUI_THREAD();
        return m_wdrMode;
    }
    const ImageParamFlags& availableParams() const { return m_flags; }
    // Set by the first successful parse: later answers leave the sliders
    // where the user put them. The window resets it when no row is checked.
    bool defaultsApplied() const {
        QYN_DCHECK_GUI_THREAD();
        return m_defaultsApplied;
    }
    void resetDefaultsApplied() {
        QYN_DCHECK_GUI_THREAD();
        m_defaultsApplied = false;
    }

    // As the value rows' reading, and the switch box follows the answer's
    // `switch`; the parse does not use it.
    void readSwitchCaps(qyn::CMarkupSTL& xml, const char* name, QSlider* slider, bool& flag,
                        QCheckBox* box, ImageParamRange& range);

Q_SIGNALS:
    void sig_picParam();

private Q_SLOTS:
    void slot_btnSetClicked();
    void slot_brightChanged(int value);
    void slot_constrastChanged(int value);
    void slot_hueChanged(int value);
    void slot_saturationChanged(int value);
    void slot_redChanged(int value);
    void slot_blueChanged(int value);
    void slot_dynamicChanged(int value);
    void slot_sharpenChanged(int value);
    void slot_denoiseChanged(int value);
    void slot_whiteBalanceChanged(int index);
    void slot_dynamicChecked(int state);
    void slot_sharpenChecked(int state);
    void slot_denoiseChecked(int state);
    void slot_D2NModeChanged(int index);
    void slot_BLCChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void readParamCaps(qyn::CMarkupSTL& xml, const char* name, QSlider* slider, bool& flag,
                       ImageParamRange& range);
    void readValueCaps(qyn::CMarkupSTL& xml, const char* name, QSlider* slider, bool& flag,
                       ImageParamRange& range);
    static void setParamRange(int min, int max, int def, ImageParamRange& range);
    // The geometry of every row (no visibility).
    void placeRows();

    QYNLabel* m_labelBright QYN_GUARDED_BY_GUI;
    QYNSlider* m_sliderBright QYN_GUARDED_BY_GUI;
    QYNLabel* m_valueBright QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelContrast QYN_GUARDED_BY_GUI;
    QYNSlider* m_sliderContrast QYN_GUARDED_BY_GUI;
    QYNLabel* m_valueContrast QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelHue QYN_GUARDED_BY_GUI;
    QYNSlider* m_sliderHue QYN_GUARDED_BY_GUI;
    QYNLabel* m_valueHue QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelSaturation QYN_GUARDED_BY_GUI;
    QYNSlider* m_sliderSaturation QYN_GUARDED_BY_GUI;
    QYNLabel* m_valueSaturation QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelRed QYN_GUARDED_BY_GUI;
    QYNSlider* m_sliderRed QYN_GUARDED_BY_GUI;
    QYNLabel* m_valueRed QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelBlue QYN_GUARDED_BY_GUI;
    QYNSlider* m_sliderBlue QYN_GUARDED_BY_GUI;
    QYNLabel* m_valueBlue QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelWhiteBalance QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboWhiteBalance QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelDynamic QYN_GUARDED_BY_GUI;
    QYNCheckBox* m_checkDynamic QYN_GUARDED_BY_GUI;
    QYNSlider* m_sliderDynamic QYN_GUARDED_BY_GUI;
    QYNLabel* m_valueDynamic QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelBlcMode QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboBlcMode QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelLevel QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboLevel QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelBlc QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboBlc QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelHlcStart QYN_GUARDED_BY_GUI;
    QTimeEdit* m_editHlcStart QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelHlcEnd QYN_GUARDED_BY_GUI;
    QTimeEdit* m_editHlcEnd QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelSharpen QYN_GUARDED_BY_GUI;
    QYNCheckBox* m_checkSharpen QYN_GUARDED_BY_GUI;
    QYNSlider* m_sliderSharpen QYN_GUARDED_BY_GUI;
    QYNLabel* m_valueSharpen QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelDenoise QYN_GUARDED_BY_GUI;
    QYNCheckBox* m_checkDenoise QYN_GUARDED_BY_GUI;
    QYNSlider* m_sliderDenoise QYN_GUARDED_BY_GUI;
    QYNLabel* m_valueDenoise QYN_GUARDED_BY_GUI;
    QYNCheckBox* m_checkMirror QYN_GUARDED_BY_GUI;
    QYNCheckBox* m_checkFlip QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelRotate QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboRotate QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelInfrared QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboInfrared QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelSensitive QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboSensitive QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelNtoD QYN_GUARDED_BY_GUI;
    QTimeEdit* m_editNtoD QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelDtoN QYN_GUARDED_BY_GUI;
    QTimeEdit* m_editDtoN QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelDayNight QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboDayNight QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelUser QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelPassword QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editUser QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editPassword QYN_GUARDED_BY_GUI;
    QYNButton* m_btnSet QYN_GUARDED_BY_GUI;

    bool m_wdrMode QYN_GUARDED_BY_GUI = true;
    ImageParamFlags m_flags QYN_GUARDED_BY_GUI;
    ImageParamRange m_brightRange QYN_GUARDED_BY_GUI;
    ImageParamRange m_saturationRange QYN_GUARDED_BY_GUI;
    ImageParamRange m_contrastRange QYN_GUARDED_BY_GUI;
    ImageParamRange m_hueRange QYN_GUARDED_BY_GUI;
    ImageParamRange m_redRange QYN_GUARDED_BY_GUI;
    ImageParamRange m_blueRange QYN_GUARDED_BY_GUI;
    ImageParamRange m_wdrRange QYN_GUARDED_BY_GUI;
    ImageParamRange m_denoiseRange QYN_GUARDED_BY_GUI;
    ImageParamRange m_sharpenRange QYN_GUARDED_BY_GUI;
    bool m_defaultsApplied QYN_GUARDED_BY_GUI = false;
};
