// How the terminal reads the text of a request: form and query parameters,
// Base64 photos, person numbers and lists, record times, callback addresses;
// and the HTML page it answers what it cannot take with. As strict as a
// terminal: what one refuses, these refuse.
#pragma once

#include "TerminalSim.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::sim {

// name=value pairs joined by "&", each part percent- and "+"-decoded and UTF-8;
// false when any part does not decode.
bool parseEncoded(std::string_view text, SimParams& out);

// Base64 as a terminal reads a photo: the standard alphabet in groups of four,
// "=" only as the padding of the last group, unused bits zero; line breaks
// between the characters are allowed, anything else (a blank) is not.
std::optional<QByteArray> strictBase64(const std::string& text);

bool allDigits(const std::string& s);

// The terminal's own error page: HTML, not the JSON of its API.
std::string htmlPage(const std::string& title, const std::string& text);

bool isPersonId(const std::string& id);
// "a,b,,c": the non-empty ids.
std::vector<std::string> splitIds(const std::string& ids);

// "0" or "yyyy-MM-dd HH:mm:ss" (terminal local time) to ms; nullopt for "0" or junk.
std::optional<std::int64_t> recordBound(const std::string& text);
std::optional<std::int64_t> toInt64(const std::string& text);

// "http://host[:port][/path]"; false for anything else.
bool splitUrl(const std::string& url, std::string& host, int& port, std::string& path);

}  // namespace zv::sim
