// The API's answers: each operation checked where a terminal checks it, against
// the in-memory store of persons, faces, records and settings.
#include "TerminalSim.h"

#include "SimRequestParsing.h"

#include <QDateTime>
#include <QImage>

#include <algorithm>

namespace zv::sim {

namespace {

// Code of every successful answer.
const char* const kOk = "LAN_SUS-0";
// 2 × 1024 × 1024 = 2097152 bytes of decoded photo; one byte more is refused with LAN_EXP-4039.
constexpr size_t kMaxPhotoBytes = 2 * 1024 * 1024;
// A fourth face for one person is refused.
constexpr size_t kMaxFacesPerPerson = 3;

}  // namespace

// Default settings a fresh terminal reports.
SimJson TerminalSim::DefaultConfig() {
    // Used at construction and again on /device/reset with delete "true".
    return SimJson{{"companyName", "Factory"}, {"identifyScores", 80},   {"identifyDistance", 2},
                   {"displayModType", 1},       {"recRank", 1},         {"delayTimeForCloseDoor", 500},
                   {"recSucWiegandType", 1},    {"recSucWiegandContent", ""}};
}

TerminalSim::Answer TerminalSim::Operation(const SimRequest& req) {
    auto reply = [](bool success, const std::string& code, const std::string& msg,
                    const std::optional<SimJson>& data = std::nullopt) {
        // result is always 1 and only success tells the outcome; data is added only when given, so
        // a failure has no data key.
        SimJson j{{"code", code}, {"msg", msg}, {"result", 1}, {"success", success}};
        if (data)
            j["data"] = *data;
        // The replace handler turns invalid UTF-8 into replacement characters instead of throwing.
        return Answer{200, j.dump(-1, ' ', false, SimJson::error_handler_t::replace)};
    };
    auto ok = [&](const std::optional<SimJson>& data = std::nullopt) { return reply(true, kOk, "success", data); };
    auto fail = [&](const std::string& code) { return reply(false, code, "failed"); };

    // Checked before everything, even raw answers: a malformed request always gets the 400 page.
    if (req.malformed)
        return Answer{400, htmlPage("400 Bad Request", "Malformed parameters"), "text/html"};
    // A raw answer is served ahead of the unsupported list and the method and password checks, for
    // any path.
    if (const auto raw = rawAnswers_.find(req.path); raw != rawAnswers_.end())
        return raw->second;
    const Answer notFound{404, htmlPage("404 Not Found", "The resource [" + req.path + "] does not exist"),
                          "text/html"};
    // A path given to SetUnsupported gets the same 404 page as one the table does not list.
    if (std::find(unsupported_.begin(), unsupported_.end(), req.path) != unsupported_.end())
        return notFound;

    // path -> method the terminal takes it with
    static const std::map<std::string, std::string> methods = {
        {"/device/information", "GET"},
        {"/restartDevice", "POST"},
        {"/device/reset", "POST"},
        {"/person/delete", "POST"},
        {"/device/config", "GET"},
        {"/setTime", "POST"},
        {"/device/setTimeZone", "POST"},
        {"/device/screenSaverTime", "PUT"},
        {"/setNetInfo", "POST"},
        {"/person/create", "POST"},
        {"/person/find", "GET"},
        {"/getDeviceKey", "GET"},
        {"/setConfig", "POST"},
        {"/setMaskConfig", "POST"},
        {"/setTemperatureConfig", "POST"},
        {"/newDeleteRecords", "POST"},
        {"/device/upgrade", "PUT"},
        {"/setPassWord", "POST"},
        {"/changeLogo", "POST"},
        {"/device/setHardWareInterface", "POST"},
        {"/device/systemModeIcon", "PUT"},
        {"/setIdentifyCallBack", "POST"},
        {"/setImgRegCallBack", "POST"},
        {"/setDeviceHeartBeat", "POST"},
        {"/eventCallBack", "POST"},
        {"/setCardRegCallBack", "POST"},
        {"/device/callback", "GET"},
        {"/setFTP", "POST"},
        {"/face", "POST"},
        {"/face/deletePerson", "POST"},
        {"/newFindRecords", "GET"},
        {"/newDeleteRecordsByUnixTime", "POST"},
        {"/photoComparison", "POST"},
        {"/device/setScreenImg", "POST"},
        {"/device/openDoorControl", "POST"},
        {"/device/setAttendanceStatus", "POST"},
        {"/device/setQRCodeCallback", "POST"},
        {"/face/takeImg", "POST"},
        {"/device/remotePrompt", "POST"},
    };
    const auto m = methods.find(req.path);
    if (m == methods.end())
        return notFound;
    // Refusals come in this order: wrong method LAN_EXP-1006; pass missing or not the first
    // parameter LAN_EXP-1002, so pass sent second still fails; wrong pass LAN_EXP-1001; then any
    // code from SetErrorCode.
    if (m->second != req.method)
        return fail("LAN_EXP-1006");
    if (req.params.empty() || req.params.front().first != "pass")
        return fail("LAN_EXP-1002");
    if (req.param("pass") != pass_)
        return fail("LAN_EXP-1001");
    // Error codes come after the password check, so a wrong password still takes precedence.
    if (const auto code = errorCodes_.find(req.path); code != errorCodes_.end())
        return fail(code->second);

    const std::string& path = req.path;
    // Read-only operations answer here and store nothing in settings_.
    if (path == "/device/information")
        return ok(DeviceInfo());
    if (path == "/getDeviceKey")
        return ok(SimJson(options_.deviceKey));
    if (path == "/device/config")
        return ok(config_);
    if (path == "/device/callback")
        return ok(SimJson{{"identifyCallBack", callbacks_.identify},
                          {"imgRegCallBack", callbacks_.imgReg},
                          {"deviceHeartBeat", callbacks_.heartbeat},
                          {"eventCallBack", callbacks_.event},
                          {"cardRegCallBack", callbacks_.cardReg},
                          {"qrCodeCallBack", callbacks_.qrCode}});

    if (path == "/person/create") {
        // Parsed without exceptions: bad JSON gives a discarded value and LAN_EXP-3002, as does
        // JSON that is not an object.
        const SimJson p = SimJson::parse(req.param("person"), nullptr, false);
        if (p.is_discarded() || !p.is_object())
            return fail("LAN_EXP-3002");
        const std::string id = p.value("id", std::string());
        if (!isPersonId(id))
            return fail("LAN_EXP-3003");
        if (p.value("name", std::string()).empty())
            return fail("LAN_EXP-3004");
        // An existing id is refused, so create never replaces a person or their faces.
        if (persons_.count(id))
            return fail("LAN_EXP-3005");
        SimJson stored = p;
        // createTime is set here, replacing any the client sent.
        stored["createTime"] = QDateTime::currentMSecsSinceEpoch();
        persons_[id].json = stored;
        return ok(stored);
    }
    if (path == "/person/find") {
        // id "-1" lists all persons in id order; any other id, an absent one read as empty
        // included, lists at most one and fails with LAN_EXP-3009 when none matches.
        const std::string id = req.param("id");
        SimJson list = SimJson::array();
        for (const auto& [pid, person] : persons_)
            if (id == "-1" || pid == id)
                list.push_back(person.json);
        if (id != "-1" && list.empty())
            return fail("LAN_EXP-3009");
        return ok(list);
    }
    if (path == "/person/delete") {
        const std::string ids = req.param("id");
        if (ids.empty())
            return fail("LAN_EXP-3027");
        // "-1" removes every person together with their faces, but records stay.
        if (ids == "-1") {
            persons_.clear();
            return ok();
        }
        SimJson effective = SimJson::array(), invalid = SimJson::array();
        // Each id is erased at most once: with "a" stored, "a,a" puts the first a under effective
        // and the second under invalid, and the empty part in "a,,b" is skipped.
        for (const auto& id : splitIds(ids))
            (persons_.erase(id) ? effective : invalid).push_back(id);
        return ok(SimJson{{"effective", effective}, {"invalid", invalid}});
    }
    if (path == "/face") {
        const auto person = persons_.find(req.param("personId"));
        if (person == persons_.end())
            return fail("LAN_EXP-3009");
        const std::string text = req.param("base64");
        if (text.empty())
            return fail("LAN_EXP-4008");
        // The checks run in this order, so an oversized GIF gets LAN_EXP-4039, and a fourth face
        // is refused only after its photo passes every check.
        const auto photo = strictBase64(text);
        if (!photo)
            return fail("LAN_EXP-4010");
        if (static_cast<size_t>(photo->size()) > kMaxPhotoBytes)
            return fail("LAN_EXP-4039");
        // GIF is refused by its signature before Qt tries to read it, even when Qt could decode
        // it.
        if (photo->startsWith("GIF8"))
            return fail("LAN_EXP-4038");
        if (QImage::fromData(*photo).isNull())
            return fail("LAN_EXP-4010");
        if (person->second.faces.size() >= kMaxFacesPerPerson)
            return fail("LAN_EXP-4012");
        // The decoded bytes are kept, and Faces() returns them.
        person->second.faces.push_back(photo->toStdString());
        return ok();
    }
    if (path == "/face/deletePerson") {
        const auto person = persons_.find(req.param("personId"));
        if (person == persons_.end())
            return fail("LAN_EXP-3009");
        // Removes the faces only; the person stays.
        person->second.faces.clear();
        return ok();
    }
    if (path == "/face/takeImg") {
        // Only the person's existence is checked; nothing is stored.
        if (!persons_.count(req.param("personId")))
            return fail("LAN_EXP-3009");
        return ok();
    }
    if (path == "/newFindRecords") {
        const std::string who = req.param("personId");
        // "0" or unreadable times give nullopt, which leaves that side of the range open; both
        // bounds are inclusive.
        const auto from = recordBound(req.param("startTime"));
        const auto to = recordBound(req.param("endTime"));
        std::vector<const Record*> found;
        for (const auto& r : records_)
            if ((who == "-1" || r.personId == who) && (!from || r.time >= *from) && (!to || r.time <= *to))
                found.push_back(&r);
        // stable_sort keeps records of equal time in the order they were added.
        std::stable_sort(found.begin(), found.end(), [](const Record* a, const Record* b) { return a->time < b->time; });
        SimJson list = SimJson::array();
        // Only the first recordPageLength records go into the answer, while total counts all: with
        // 1500 matches and 1000 per page, size is 1000 and total is 1500, and index is always 0.
        for (size_t i = 0; i < found.size() && i < static_cast<size_t>(options_.recordPageLength); ++i)
            list.push_back(RecordJson(*found[i]));
        const auto total = static_cast<int>(found.size());
        return ok(SimJson{{"pageInfo", {{"index", 0}, {"length", options_.recordPageLength}, {"size", list.size()},
                                        {"total", total}}},
                          {"records", list}});
    }
    if (path == "/newDeleteRecordsByUnixTime" || path == "/newDeleteRecords") {
        const std::string who = req.param("personId");
        std::optional<std::int64_t> from, to;
        // /newDeleteRecords takes date strings with open sides, like the search; the Unix-time
        // variant needs both bounds as integers and otherwise deletes nothing and fails with
        // LAN_EXP-5014.
        if (path == "/newDeleteRecords") {
            from = recordBound(req.param("startTime"));
            to = recordBound(req.param("endTime"));
        } else {
            from = toInt64(req.param("startTime"));
            to = toInt64(req.param("endTime"));
            if (!from || !to)
                return fail("LAN_EXP-5014");
        }
        // Same filter as the search: personId "-1" matches all, and an absent personId matches
        // only records whose personId is empty.
        std::erase_if(records_, [&](const Record& r) {
            return (who == "-1" || r.personId == who) && (!from || r.time >= *from) && (!to || r.time <= *to);
        });
        return ok();
    }
    if (path == "/photoComparison") {
        // Only the Base64 of both images is checked, not that they are images; the answer is the
        // score set by SetComparisonScore.
        if (req.param("img1").empty() || req.param("img2").empty())
            return fail("LAN_EXP-4008");
        if (!strictBase64(req.param("img1")) || !strictBase64(req.param("img2")))
            return fail("LAN_EXP-4010");
        return ok(SimJson::parse(comparisonScore_, nullptr, false));
    }

    // Setting operations: checked where the terminal checks, then kept.
    if (path == "/setConfig") {
        const SimJson c = SimJson::parse(req.param("config"), nullptr, false);
        if (c.is_discarded() || !c.is_object())
            return fail("LAN_EXP-2015");
        // Top-level keys are merged: {"recRank":2} changes recRank and leaves the other settings.
        for (auto it = c.begin(); it != c.end(); ++it)
            config_[it.key()] = it.value();
    } else if (path == "/setTime") {
        const std::string stamp = req.param("timestamp");
        if (stamp.empty())
            return fail("LAN_EXP-2210");
        // Digits only and at most 18 of them, so the value fits an int64; it is only stored, and
        // the reported time stays the clock's.
        if (!allDigits(stamp) || stamp.size() > 18)
            return fail("LAN_EXP-2004");
    } else if (path == "/changeLogo" || path == "/device/setScreenImg") {
        // An empty image fails with LAN_EXP-2218; only /changeLogo takes "-1", and it takes it
        // without decoding.
        const std::string image = req.param("imgBase64");
        if (image.empty())
            return fail("LAN_EXP-2218");
        // "-1" takes the logo away.
        if (!(path == "/changeLogo" && image == "-1") && !strictBase64(image))
            return fail("LAN_EXP-4010");
    } else if (path == "/setTemperatureConfig") {
        // Every parameter but pass lands in tempConfig_, with no checks on names or values.
        for (const auto& [n, v] : req.params)
            if (n != "pass")
                tempConfig_[n] = v;
    } else if (path == "/setPassWord") {
        // oldPass is compared on its own, so both it and pass must equal the current password.
        if (req.param("oldPass") != pass_)
            return fail("LAN_EXP-2001");
        const std::string np = req.param("newPass");
        // A new password is refused when empty or containing a space; the next request must send
        // it as pass.
        if (np.empty() || np.find(' ') != std::string::npos)
            return fail("LAN_EXP-2003");
        pass_ = np;
    } else if (path == "/device/setHardWareInterface" || path == "/device/setAttendanceStatus") {
        const SimJson c = SimJson::parse(req.param("config"), nullptr, false);
        // Any JSON object or array passes.
        if (c.is_discarded() || !c.is_structured())
            return fail("LAN_EXP-2015");
    } else if (path == "/device/openDoorControl") {
        const std::string type = req.param("type");
        // Types 1 to 3 need nothing more; type 4 needs content as a JSON object with
        // displayModContent; any other type is refused.
        if (type == "4") {
            const SimJson c = SimJson::parse(req.param("content"), nullptr, false);
            if (c.is_discarded() || !c.is_object() || !c.contains("displayModContent"))
                return fail("LAN_EXP-2065");
        } else if (type != "1" && type != "2" && type != "3") {
            return fail("LAN_EXP-2065");
        }
    } else if (path == "/device/reset") {
        // Only delete "true" wipes persons, records and config; the password, callbacks,
        // tempConfig and settings remain, and without it the reset only records its parameters.
        if (req.param("delete") == "true") {
            persons_.clear();
            records_.clear();
            config_ = DefaultConfig();
        }
    } else if (path == "/setIdentifyCallBack" || path == "/setImgRegCallBack" || path == "/setDeviceHeartBeat" ||
               path == "/eventCallBack" || path == "/setCardRegCallBack" || path == "/device/setQRCodeCallback") {
        // callbackUrl is taken whenever it is sent, even empty; url is used only when callbackUrl
        // is absent.
        const std::string url = req.has("callbackUrl") ? req.param("callbackUrl") : req.param("url");
        std::string host, cbPath;
        int port = 0;
        if (!url.empty() && !splitUrl(url, host, port, cbPath))
            return fail("LAN_EXP_2099");
        if (path == "/setIdentifyCallBack") {
            callbacks_.identify = url;
            callbacks_.identifyBase64 = req.param("base64Enable");
        } else if (path == "/setImgRegCallBack") {
            callbacks_.imgReg = url;
            callbacks_.imgRegBase64 = req.param("base64Enable");
        } else if (path == "/setDeviceHeartBeat") {
            callbacks_.heartbeat = url;
            // A missing or non-numeric Interval is stored as 0.
            callbacks_.heartbeatInterval = static_cast<int>(toInt64(req.param("Interval")).value_or(0));
        } else if (path == "/eventCallBack") {
            callbacks_.event = url;
        } else if (path == "/setCardRegCallBack") {
            callbacks_.cardReg = url;
        } else {
            callbacks_.qrCode = url;
        }
    }
    // Each operation that gets this far keeps its parameters except pass, last value per name:
    // /device/setTimeZone with timeZone GMT+5 makes Setting return "GMT+5" and DeviceInfo report
    // it.
    for (const auto& [n, v] : req.params)
        if (n != "pass")
            settings_[path][n] = v;
    return ok();
}

SimJson TerminalSim::DeviceInfo() const {
    // faceCount is counted on each call, not kept.
    size_t faces = 0;
    for (const auto& [id, p] : persons_)
        faces += p.faces.size();
    // GMT+3 is reported until /device/setTimeZone has stored a value.
    const auto tz = settings_.find("/device/setTimeZone");
    return SimJson{{"cpuTemperature", 47},
                   {"cpuUsageRate", "12%"},
                   {"deviceKey", options_.deviceKey},
                   {"faceCount", faces},
                   {"freeDiskSpace", "5.2G"},
                   {"ip", options_.ip},
                   {"languageType", "ru"},
                   {"memoryUsageRate", "31%"},
                   {"personCount", persons_.size()},
                   {"sDKVersion", "SDK-3.1.7"},
                   {"time", QDateTime::currentMSecsSinceEpoch()},
                   {"timeZone", tz == settings_.end() ? std::string("GMT+3") : tz->second.at("timeZone")},
                   {"version", options_.version},
                   {"isDisable", "false"},
                   {"deviceName", "Terminal " + options_.ip}};
}

SimJson TerminalSim::RecordJson(const Record& r) const {
    // The name is looked up when answering, so a record of a deleted person answers with an empty
    // name.
    const auto person = persons_.find(r.personId);
    const std::string name = person == persons_.end() ? std::string() : person->second.json.value("name", "");
    // The record's time also serves as its id; temperatureState is a string here though the
    // recognition post sends it as a number, and the temperature is not included.
    return SimJson{{"aliveType", 1},
                   {"attendance", {{"attendanceId", 0}, {"attendanceStatus", ""}}},
                   {"id", std::to_string(r.time)},
                   {"idcardNum", ""},
                   {"identifyType", 1},
                   {"isImgDeleted", 0},
                   {"isPass", true},
                   {"maskState", "0"},
                   {"model", 0},
                   {"name", name},
                   {"passTimeType", 1},
                   {"path", r.path},
                   {"permissionTimeType", 1},
                   {"personId", r.personId},
                   {"qrCode", ""},
                   {"recModeType", 1},
                   {"recType", 1},
                   {"state", 1},
                   {"temperatureState", std::to_string(r.temperatureState)},
                   {"time", r.time},
                   {"type", 1}};
}

}  // namespace zv::sim
