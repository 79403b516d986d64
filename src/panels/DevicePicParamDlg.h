// The image tab: the image parameters written to every checked camera. It
// shows only the rows the first checked camera reported, with its ranges.
#pragma once

#include <QWidget>

#include <initializer_list>
#include <memory>
#include <string_view>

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
    bool getUserPassword(QString& user, QString& password) const;
    void setUserName(const QString& name);
    void setSetButtonEnabled(bool enabled);

    // Reads the camera's "GetImageConfig" answer (UTF-8; read up to its
    // length or its first zero byte). False, with nothing changed, when it
    // has no `config` element.
    bool parseImageConfig(std::string_view answer);
    // The "SetImageConfig" request body: the document text and one zero
    // byte; the length counts the zero.
    void buildImageXml(std::unique_ptr<char[]>& buffer, int& length) const;

    void showAvailableParams();
    void updateDynamicRows();
    void setFontSize(int pixels);

    // True when the camera offers WDR, false for backlight compensation.
    bool wdrMode() const { return m_wdrMode; }
    const ImageParamFlags& availableParams() const { return m_flags; }
    // Set by the first successful parse: later answers leave the sliders
    // where the user put them. The window resets it when no row is checked.
    bool defaultsApplied() const { return m_defaultsApplied; }
    void resetDefaultsApplied() { m_defaultsApplied = false; }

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

    QYNLabel* m_labelBright;
    QYNSlider* m_sliderBright;
    QYNLabel* m_valueBright;
    QYNLabel* m_labelContrast;
    QYNSlider* m_sliderContrast;
    QYNLabel* m_valueContrast;
    QYNLabel* m_labelHue;
    QYNSlider* m_sliderHue;
    QYNLabel* m_valueHue;
    QYNLabel* m_labelSaturation;
    QYNSlider* m_sliderSaturation;
    QYNLabel* m_valueSaturation;
    QYNLabel* m_labelRed;
    QYNSlider* m_sliderRed;
    QYNLabel* m_valueRed;
    QYNLabel* m_labelBlue;
    QYNSlider* m_sliderBlue;
    QYNLabel* m_valueBlue;
    QYNLabel* m_labelWhiteBalance;
    QYNComboBox* m_comboWhiteBalance;
    QYNLabel* m_labelDynamic;
    QYNCheckBox* m_checkDynamic;
    QYNSlider* m_sliderDynamic;
    QYNLabel* m_valueDynamic;
    QYNLabel* m_labelBlcMode;
    QYNComboBox* m_comboBlcMode;
    QYNLabel* m_labelLevel;
    QYNComboBox* m_comboLevel;
    QYNLabel* m_labelBlc;
    QYNComboBox* m_comboBlc;
    QYNLabel* m_labelHlcStart;
    QTimeEdit* m_editHlcStart;
    QYNLabel* m_labelHlcEnd;
    QTimeEdit* m_editHlcEnd;
    QYNLabel* m_labelSharpen;
    QYNCheckBox* m_checkSharpen;
    QYNSlider* m_sliderSharpen;
    QYNLabel* m_valueSharpen;
    QYNLabel* m_labelDenoise;
    QYNCheckBox* m_checkDenoise;
    QYNSlider* m_sliderDenoise;
    QYNLabel* m_valueDenoise;
    QYNCheckBox* m_checkMirror;
    QYNCheckBox* m_checkFlip;
    QYNLabel* m_labelRotate;
    QYNComboBox* m_comboRotate;
    QYNLabel* m_labelInfrared;
    QYNComboBox* m_comboInfrared;
    QYNLabel* m_labelSensitive;
    QYNComboBox* m_comboSensitive;
    QYNLabel* m_labelNtoD;
    QTimeEdit* m_editNtoD;
    QYNLabel* m_labelDtoN;
    QTimeEdit* m_editDtoN;
    QYNLabel* m_labelDayNight;
    QYNComboBox* m_comboDayNight;
    QYNLabel* m_labelUser;
    QYNLabel* m_labelPassword;
    QYNLineEdit* m_editUser;
    QYNLineEdit* m_editPassword;
    QYNButton* m_btnSet;

    bool m_wdrMode = true;
    ImageParamFlags m_flags;
    ImageParamRange m_brightRange;
    ImageParamRange m_saturationRange;
    ImageParamRange m_contrastRange;
    ImageParamRange m_hueRange;
    ImageParamRange m_redRange;
    ImageParamRange m_blueRange;
    ImageParamRange m_wdrRange;
    ImageParamRange m_denoiseRange;
    ImageParamRange m_sharpenRange;
    bool m_defaultsApplied = false;
};
