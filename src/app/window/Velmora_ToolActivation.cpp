// Activation of the checked devices and their security questions. The checks,
// the question dialog and the boxes are the GUI thread's; every device call
// waits on the device-call thread, and the road goes on from its result.
#include <QMessageBox>
#include <QTreeWidgetItem>

#include <pugixml.hpp>

#include <sstream>

#include "app/devicelist/DeviceColumns.h"
#include "app/window/PasswordRefusal.h"
#include "app/window/Velmora_Tool.h"
#include "app/window/WindowLog.h"
#include "device/http/CMarkupSTL.h"
#include "device/search/DeviceInfo.h"
#include "foundation/settings/Translator.h"
#include "foundation/text/PasswordRules.h"
#include "panels/DeviceActivateDlg.h"
#include "panels/SecurityQuestionDlg.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

// config/types/questionType/enum: the text is the attribute "value", the id
// the element's leading digits.
SecurityQuestionDlg::QuestionList readQuestions(const std::string& documentText) {
    // Any missing level (config, types, questionType), or a document that will not parse, ends
    // with an empty list. answerSecurityQuestion treats that as a device with no security
    // question.
    SecurityQuestionDlg::QuestionList questions;
    qyn::CMarkupSTL xml;
    if (!xml.SetDoc(documentText) || !xml.FindElem("config")) return questions;
    xml.IntoElem();
    if (!xml.FindElem("types")) return questions;
    xml.IntoElem();
    if (!xml.FindElem("questionType")) return questions;
    xml.IntoElem();
    while (xml.FindElem("enum")) {
        const std::string idText = xml.GetData();
        long long id = 0;
        // Reads only the leading digits of the element's text: "12abc" gives 12, and empty text or
        // text starting with a non-digit gives 0.
        for (const char c : idText) {
            if (c < '0' || c > '9') break;
            id = id * 10 + (c - '0');
            // Stops once past INT32_MAX so the long long cannot overflow, and the value is clamped
            // below. For example, "99999999999" stops at 9999999999 and is stored as 2147483647.
            if (id > INT32_MAX) break;
        }
        questions.emplace_back(static_cast<int>(id > INT32_MAX ? INT32_MAX : id),
                               QString::fromStdString(xml.GetAttrib("value")));
    }
    return questions;
}

void setNodeText(pugi::xml_node node, const std::string& text, bool cdata) {
    while (node.first_child()) node.remove_child(node.first_child());
    node.append_child(cdata ? pugi::node_cdata : pugi::node_pcdata).set_value(text.c_str());
}

// The device's document with the answers filled into its items, in order;
// pugixml writes each answer as CDATA, splitting any "]]>" in it.
std::string answerDocument(const pugi::xml_document& questions,
                           const SecurityQuestionDlg::AnswerList& answers) {
    pugi::xml_document doc;
    // Works on a copy of the device's document, so the parsed document passed in stays unchanged.
    doc.reset(questions);
    pugi::xml_node question = doc.child("config").child("securityQuestion").child("question");
    std::size_t index = 0;
    // Answers pair with items by position, and the loop ends when either runs out. With four items
    // and three answers, the fourth item keeps the device's own text.
    for (pugi::xml_node item = question.child("item"); item && index < answers.size();
         item = item.next_sibling("item"), ++index) {
        pugi::xml_node id = item.child("questionID");
        // The question id comes from the answer pair, not from the device's item, so the order of
        // the answers decides which question each item carries.
        if (id) setNodeText(id, std::to_string(answers[index].first), false);
        // The answer is looked for after questionID when there is one, otherwise as the item's
        // first answer child. An item with neither is passed over but still uses up an answer.
        pugi::xml_node answer = id ? id.next_sibling("answer") : item.child("answer");
        if (answer) setNodeText(answer, answers[index].second.toUtf8().toStdString(), true);
    }
    std::ostringstream out;
    // format_raw adds no indentation or line breaks between nodes, so the request goes out as one
    // line.
    doc.save(out, "", pugi::format_raw);
    return out.str();
}

}  // namespace

// One run of the security questions: the devices, how far it got, and the
// answers last given.
struct Velmora_Tool::QuestionRun {
    // The devices that took activation, asked about in order. next is the index of the one to ask
    // next and only grows.
    std::vector<std::shared_ptr<qyn::DeviceInfo>> devices;
    std::size_t next = 0;
    std::string user;
    std::string password;
    // previous is the question list last shown in the dialog, and answers holds the answers given
    // to it. A device whose list equals previous is sent those answers without asking again.
    SecurityQuestionDlg::QuestionList previous;
    SecurityQuestionDlg::AnswerList answers;
    // attempted counts the set requests sent, and failed counts those whose reply was not 200;
    // together they pick the closing box.
    int attempted = 0;
    int failed = 0;
};

void Velmora_Tool::slot_btnActivatedClicked() {
    QYN_DCHECK_GUI_THREAD();
    // Starts from clean row states. The visitor then counts each checked row and collects those
    // not yet activated, marking the others in their row.
    clearRowStatus();
    ActivationRun run;
    forEachCheckedDevice(
        [this, &run](std::shared_ptr<qyn::DeviceInfo> device, QTreeWidgetItem* item) {
            return activationRowVisitor(run, std::move(device), item);
        });
    const QString errorTitle = translated("IDCS_ERROR");
    const QString errorIcon = QStringLiteral(":/skin/Error.png");
    // visited counts every checked row, already activated ones too, so this only fires when
    // nothing is checked.
    if (run.visited == 0) {
        showMessage(errorTitle, errorIcon, translated("IDCS_CHOOSE_DEVICE"));
        return;
    }
    // Only the password counts here: an empty one is refused below, one too
    // long for a request by the strength rule.
    (void)getPanelCredentials(run.user, run.password);
    if (run.password.isEmpty()) {
        showMessage(errorTitle, errorIcon, translated("IDCS_USER_PWD_EMPTY"));
        return;
    }
    // checkPassword answers 1 for missing fields and 2 when the two entries differ; any other
    // value lets the run go on.
    switch (m_pActivateDlg->checkPassword()) {
        case 1:
            showMessage(errorTitle, errorIcon, translated("IDCS_INCOMPLETE_INFO"));
            return;
        case 2:
            showMessage(errorTitle, errorIcon, translated("IDCS_PWD_NOT_EQUAL"));
            return;
        default:
            break;
    }
    // A non-empty refusal is the reason the password is rejected, and it is shown as is.
    if (const QString refusal = qyn::strongPasswordRefusal(run.password); !refusal.isEmpty()) {
        showMessage(errorTitle, errorIcon, refusal);
        return;
    }
    Qt::CheckState onvif = Qt::Unchecked;
    // The password sent to the devices is the activation panel's, read here with its ONVIF check.
    // run.password, from the current tab, is kept as the login for the security questions.
    const std::string password = m_pActivateDlg->getPassword(onvif).toUtf8().toStdString();
    run.onvif = onvif == Qt::Checked;
    // The panel waits with the run: a second press would activate twice.
    m_bActivationRunning = true;
    m_pActivateDlg->setEnabled(false);
    // The lambda runs as a device call and returns a closure. The device list and credentials are
    // captured by value, so the local run can go out of scope.
    callDevice(
        [this, toActivate = run.toActivate, password, onvif = run.onvif, user = run.user,
         typed = run.password]() -> Closure {
            std::vector<std::shared_ptr<qyn::DeviceInfo>> activated;
            for (const auto& device : toActivate) {
                // A closing window stops the loop and returns an empty closure, so no security
                // questions follow.
                if (m_bClosing) return {};
                // Only a result of 4 counts as activated, and only those devices go on to the
                // security questions.
                if (m_hooks.activateDevice(device, password, onvif) == 4) {
                    activated.push_back(device);
                }
            }
            return [this, activated, user, typed] {
                // The next step goes out through sig_executeClosure instead of being called here.
                // It starts the question chain with the activated devices, which may be none.
                Q_EMIT sig_executeClosure([this, activated, user, typed] {
                    handleSecurityQuestions(activated, user, typed);
                });
            };
        },
        true);
}

// Ends a run on the paths of the question chain that close it: after the last device, or when the
// question dialog is not accepted or the window is closing.
void Velmora_Tool::endActivationRun() {
    QYN_DCHECK_GUI_THREAD();
    m_bActivationRunning = false;
    m_pActivateDlg->setEnabled(true);
}

bool Velmora_Tool::activationRowVisitor(ActivationRun& run, std::shared_ptr<qyn::DeviceInfo> device,
                                        QTreeWidgetItem* item) {
    // Counts every checked row; returning true keeps the visit going over all of them.
    ++run.visited;
    // Already activated devices are not sent again; their row shows the fail icon with the reason.
    if (device->activated) {
        item->setData(COL_STATUS, Qt::UserRole, QStringLiteral(":/skin/fail.png"));
        item->setText(COL_EXPLAIN, translated("IDCS_DEVICE_YES_ACTIVATED"));
    } else {
        run.toActivate.push_back(std::move(device));
    }
    return true;
}

void Velmora_Tool::handleSecurityQuestions(
    const std::vector<std::shared_ptr<qyn::DeviceInfo>>& devices, const QString& user,
    const QString& password) {
    // The run is shared so each asynchronous step can capture it and carry the position and counts
    // on. With no devices, askSecurityQuestion ends at once without a box.
    auto run = std::make_shared<QuestionRun>();
    run->devices = devices;
    run->user = user.toUtf8().toStdString();
    run->password = password.toUtf8().toStdString();
    askSecurityQuestion(run);
}

void Velmora_Tool::askSecurityQuestion(const std::shared_ptr<QuestionRun>& run) {
    // Each pass asks one device. answerSecurityQuestion advances next and calls back here, so this
    // is also where the chain ends and the summary is shown.
    if (run->next >= run->devices.size()) {
        endActivationRun();
        // No set request was sent (no device had questions, or none answered 200), so there is
        // nothing to report.
        if (run->attempted == 0) return;
        const QString title = translated("IDCS_SECURITY_QUESTION");
        // With 3 attempts, 3 failures give the fail box, 0 failures the success box, and 1 or 2
        // the partial-failure box.
        if (run->failed == run->attempted) {
            QMessageBox::warning(this, title, translated("IDCS_SECURITY_QUESTION_SET_FAIL"),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        } else if (run->failed == 0) {
            QMessageBox::information(this, title, translated("IDCS_SECURITY_QUESTION_SET_SUCCESS"),
                                     QMessageBox::Ok, QMessageBox::NoButton);
        } else {
            QMessageBox::warning(this, title, translated("IDCS_SECURITY_QUESTION_SET_PARTIAL_FAIL"),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        }
        return;
    }
    const std::shared_ptr<qyn::DeviceInfo> device = run->devices[run->next];
    callDevice(
        [this, run, device]() -> Closure {
            pugi::xml_document questionDoc;
            const int status =
                m_hooks.getSecurityQuestion(device, run->user, run->password, questionDoc);
            std::ostringstream text;
            // Only a 200 reply's document is written out. For any other status the text stays
            // empty, and the device is skipped.
            if (status == 200) questionDoc.save(text, "", pugi::format_raw);
            return [this, run, status, document = text.str()] {
                answerSecurityQuestion(run, status, document);
            };
        },
        true);
}

void Velmora_Tool::answerSecurityQuestion(const std::shared_ptr<QuestionRun>& run, int status,
                                          const std::string& document) {
    // next is advanced before any check, so every path, skipped or answered, moves on to the
    // following device.
    const std::shared_ptr<qyn::DeviceInfo> device = run->devices[run->next++];
    if (status != 200) {
        askSecurityQuestion(run);
        return;
    }
    const SecurityQuestionDlg::QuestionList questions = readQuestions(document);
    // Devices whose document has no questions are logged by MAC and skipped without counting as
    // attempted.
    if (questions.empty()) {
        QYN_WINDOW_LOG(__LINE__, "handleSecurityQuestions", 2, "no security question, mac: %s",
                       device->mac.c_str());
        askSecurityQuestion(run);
        return;
    }
    // A device asking the same list as the one before reuses its answers: three devices with
    // identical questions show the dialog once and send three requests.
    if (questions != run->previous) {
        SecurityQuestionDlg dialog(this);
        dialog.addQuestions(questions, 3);
        dialog.show();
        // Cancelling, or a window that closed meanwhile, ends the whole run with no summary box,
        // even for devices already set.
        if (dialog.exec() != QDialog::Accepted || m_bClosing) {
            endActivationRun();
            return;
        }
        // Accepted with no answers skips this device. previous stays as it was, so the next device
        // is asked again.
        if (dialog.answers().empty()) {
            askSecurityQuestion(run);
            return;
        }
        run->answers = dialog.answers();
        run->previous = questions;
    }
    pugi::xml_document questionDoc;
    // The text the device call wrote is parsed again, so the answers are filled into the device's
    // own document.
    questionDoc.load_string(document.c_str());
    const std::string request = answerDocument(questionDoc, run->answers);
    // Counted before the request goes out, so failed can never exceed attempted.
    ++run->attempted;
    callDevice(
        [this, run, device, request]() -> Closure {
            pugi::xml_document reply;
            const int status =
                m_hooks.setSecurityQuestion(device, run->user, run->password, request, reply);
            return [this, run, status] {
                // A reply other than 200 counts as a failure; either way the chain moves on to the
                // next device.
                if (status != 200) ++run->failed;
                askSecurityQuestion(run);
            };
        },
        true);
}

int Velmora_Tool::sendBinaryRequest(const CONFIG_INFO& job) {
    // The request runs with ignoreDeviceEvent as its callback, so the events it reports are
    // dropped.
    return qyn::sendBinaryRequest(job, &Velmora_Tool::ignoreDeviceEvent, this,
                                  m_timings.binaryRequest);
}

// Discards every event and answers 0.
int Velmora_Tool::ignoreDeviceEvent(void*, CNetDevice*, int, int, const void*) {
    return 0;
}
