/*
 * Produces the factory XML answers that an emulated camera gives to API reads, keyed by read name.
 * Every document passes through root, which prefixes the XML declaration, wraps the body in a
 * version 1.0 config element in the fixed namespace, and ends with CRLF. Most bodies are fixed
 * text; the stream capability and stream setting documents are built in loops over three streams,
 * and the device info and user documents splice in configured values. defaultDocuments fills the
 * map and then lets the configuration's own documents replace or add entries. bitRateListDocument
 * is built per resolution when called.
 */
#include "devemu/DefaultDocuments.h"

#include "devemu/DeviceConfig.h"

namespace devemu {
namespace {

// The inner text is placed as given, with no escaping. An empty inner gives an empty config
// element, which is what GetSpecialProtocolProduct answers.
std::string root(const std::string& inner) {
    return std::string(kXmlDecl) + "<config version=\"1.0\" xmlns=\"" + kNamespace + "\">" + inner +
           "</config>\r\n";
}

// Row i lists the three resolutions that stream i+1 offers, largest first, each at 25 fps; for
// example, stream 2 gets 704x576, 640x360 and 352x288. Every stream also offers the same three
// encode levels.
std::string streamCaps() {
    std::string s = "<streamList type=\"list\" count=\"3\">";
    const char* res[3][3] = {{"1920x1080", "1280x720", "704x576"},
                             {"704x576", "640x360", "352x288"},
                             {"352x288", "320x240", "176x144"}};
    for (int i = 0; i < 3; ++i) {
        s += "<item id=\"" + std::to_string(i + 1) + "\"><resolutionCaps type=\"list\">";
        for (auto* r : res[i]) s += std::string("<item maxFrameRate=\"25\">") + r + "</item>";
        s += "</resolutionCaps><encodeLevelCaps type=\"list\"><item>baseline</item>"
             "<item>main</item><item>high</item></encodeLevelCaps></item>";
    }
    return root(s + "</streamList>");
}

// Streams 1 to 3, named profile1 to profile3, take their resolution and max bit rate from the
// arrays by index: stream 1 is 1920x1080 at 4096 and stream 3 is 352x288 at 256. All three share
// 25 fps, VBR, H264 with H265 offered, main level, medium quality and GOP 50.
std::string streamConfig() {
    std::string s =
        "<types><encodeLevel><enum>baseline</enum><enum>main</enum><enum>high</enum>"
        "</encodeLevel></types><streams type=\"list\" count=\"3\">";
    const char* res[3] = {"1920x1080", "704x576", "352x288"};
    const char* rate[3] = {"4096", "1024", "256"};
    for (int i = 0; i < 3; ++i) {
        s += "<item id=\"" + std::to_string(i + 1) + "\"><name><![CDATA[profile" +
             std::to_string(i + 1) + "]]></name><resolution>" + res[i] +
             "</resolution><frameRate>25</frameRate><bitRateType>VBR</bitRateType>"
             "<maxBitRate min=\"32\" max=\"8192\">" +
             rate[i] +
             "</maxBitRate><encodeTypeCaps type=\"list\"><item>H264</item><item>H265</item>"
             "</encodeTypeCaps><encodeType>H264</encodeType><encodeLevel>main</encodeLevel>"
             "<quality>medium</quality><GOP min=\"25\" max=\"1500\">50</GOP></item>";
    }
    return root(s + "</streams>");
}

// Every numeric image setting sits at 50 within 0 to 100, with its default equal to its current
// value.
std::string imageConfig() {
    return root(
        "<types><BLCMode><enum>OFF</enum><enum>BLC</enum><enum>HWDR</enum></BLCMode></types>"
        "<image><bright type=\"uint8\" default=\"50\" min=\"0\" max=\"100\">50</bright>"
        "<contrast type=\"uint8\" default=\"50\" min=\"0\" max=\"100\">50</contrast>"
        "<hue type=\"uint8\" default=\"50\" min=\"0\" max=\"100\">50</hue>"
        "<saturation type=\"uint8\" default=\"50\" min=\"0\" max=\"100\">50</saturation>"
        "<WDR><switch type=\"boolean\" default=\"false\">false</switch>"
        "<value type=\"uint8\" default=\"50\" min=\"0\" max=\"100\">50</value></WDR>"
        "<sharpen><switch type=\"boolean\" default=\"true\">true</switch>"
        "<value type=\"uint8\" default=\"50\" min=\"0\" max=\"100\">50</value></sharpen>"
        "<denoise><switch type=\"boolean\" default=\"false\">false</switch>"
        "<value type=\"uint8\" default=\"50\" min=\"0\" max=\"100\">50</value></denoise>"
        "<mirrorSwitch type=\"boolean\" default=\"false\">false</mirrorSwitch>"
        "<flipSwitch type=\"boolean\" default=\"false\">false</flipSwitch>"
        "<whiteBalance><mode type=\"whitebalanceMode\" default=\"auto\">auto</mode>"
        "<red type=\"uint8\" default=\"50\" min=\"0\" max=\"100\">50</red>"
        "<blue type=\"uint8\" default=\"50\" min=\"0\" max=\"100\">50</blue></whiteBalance>"
        "<IRCutMode type=\"IRCutMode\" default=\"auto\">auto</IRCutMode>"
        "<IRCutConvSen>mid</IRCutConvSen><IRCutDayTime>06:00:00</IRCutDayTime>"
        "<IRCutNightTime>18:00:00</IRCutNightTime>"
        "<InfraredMode type=\"InfraredMode\" default=\"auto\">auto</InfraredMode>"
        "<imageRotao type=\"imageRotaoMode\" default=\"0\">0</imageRotao></image>");
}

// Synchronisation is manual and the current time is fixed text, so repeated reads return the same
// time.
std::string dateAndTime() {
    return root(
        "<types><synchronizeType><enum>manually</enum><enum>NTP</enum><enum>PC</enum>"
        "</synchronizeType></types><time><timezoneInfo><timeZone>GMT+08</timeZone>"
        "<daylightSwitch>false</daylightSwitch></timezoneInfo><synchronizeInfo>"
        "<type type=\"synchronizeType\">manually</type>"
        "<ntpServer type=\"string\" maxLen=\"127\"><![CDATA[pool.ntp.org]]></ntpServer>"
        "<ntpSyncInterval type=\"uint32\" max=\"10080\" min=\"30\">1440</ntpSyncInterval>"
        "<currentTime type=\"string\"><![CDATA[2026-12-14 08:00:00]]></currentTime>"
        "</synchronizeInfo></time>");
}

std::string osd() {
    return root(
        "<imageOsd><time><switch>true</switch><X>10</X><Y>10</Y><dateFormat>year-month-day"
        "</dateFormat></time><channelName><switch>true</switch><X>10</X><Y>90</Y>"
        "<name><![CDATA[IPC]]></name></channelName></imageOsd>");
}

// Three questions whose answers are empty CDATA.
std::string securityQuestions() {
    return root(
        "<types><questionType>"
        "<enum value=\"What is your favourite colour?\">1</enum>"
        "<enum value=\"What was the name of your first school?\">2</enum>"
        "<enum value=\"In which city were you born?\">3</enum>"
        "</questionType></types><securityQuestion><question type=\"list\" count=\"3\">"
        "<item><questionID>1</questionID><answer><![CDATA[]]></answer></item>"
        "<item><questionID>2</questionID><answer><![CDATA[]]></answer></item>"
        "<item><questionID>3</questionID><answer><![CDATA[]]></answer></item>"
        "</question></securityQuestion>");
}

}  // namespace

std::map<std::string, std::string> defaultDocuments(const DeviceConfig& c) {
    std::map<std::string, std::string> d;
    d["GetStreamCaps"] = streamCaps();
    d["GetVideoStreamConfig"] = streamConfig();
    d["GetImageConfig"] = imageConfig();
    d["GetDateAndTime"] = dateAndTime();
    d["GetImageOsdConfig"] = osd();
    d["GetSecurityQuestion"] = securityQuestions();
    d["GetSpecialProtocolProduct"] = root("");
    d["GetLoadInfo"] = root(
        "<loadInfo><cpuUsage>12</cpuUsage><memoryUsage>34</memoryUsage>"
        "<networkUsage>5</networkUsage></loadInfo>");
    // Only the device name is wrapped in CDATA; the model, MAC and versions are inserted as given.
    d["GetDeviceInfo"] = root(
        "<deviceInfo><deviceName><![CDATA[" + c.name + "]]></deviceName><model>" + c.model +
        "</model><mac>" + c.mac + "</mac><softwareVersion>" + c.softwareVer +
        "</softwareVersion><hardwareVersion>" + c.hardwareVer + "</hardwareVersion></deviceInfo>");
    // Lists only the configured user, as administrator, while maxCount allows up to 16.
    d["GetUsers"] = root(
        "<types><userType><enum>administrator</enum><enum>advance</enum><enum>normal</enum>"
        "</userType></types><user type=\"list\" maxCount=\"16\"><item><userName><![CDATA[" +
        c.user + "]]></userName><userType>administrator</userType></item></user>");
    // This runs last, so a configured document with the same read name replaces the built-in one,
    // and new names are added.
    for (auto& [k, v] : c.documents) d[k] = v;
    return d;
}

// 1920x1080 offers 1024 to 8192 and 1280x720 offers 512 to 4096. Any other string, including
// 704x576 or an unknown resolution, gets 128 to 1024.
std::string bitRateListDocument(const std::string& resolution) {
    std::string items;
    if (resolution == "1920x1080")
        items =
            "<item>1024</item><item>2048</item><item>4096</item><item>6144</item><item>8192</item>";
    else if (resolution == "1280x720")
        items = "<item>512</item><item>1024</item><item>2048</item><item>4096</item>";
    else
        items = "<item>128</item><item>256</item><item>512</item><item>1024</item>";
    return root("<bitRateLists type=\"list\">" + items + "</bitRateLists>");
}

}  // namespace devemu
