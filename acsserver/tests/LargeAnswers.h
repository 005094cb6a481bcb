// Answers of the ACS server built in memory, as they come off the wire: the
// envelope of one operation's result holding many items, of the shapes that
// cost the reader the most per byte (empty items) or that a real server sends.
#pragma once

#include "LNetworkServiceTypes.h"

#include <QByteArray>

#include <string>

namespace zv::test {

inline const std::string kEntityNs = "http://schemas.datacontract.org/2004/07/Brallex.Kelvora.DAL.Entities.Entity";

// The answer envelope of `operation` whose result element holds `items`.
inline QByteArray SoapResultAnswer(const std::string& operation, const std::string& items) {
    const std::string head = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><" + operation +
                             "Response xmlns=\"" + lnetwork::kServiceNs + "\"><" + operation + "Result xmlns:a=\"" +
                             kEntityNs + "\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">";
    const std::string tail = "</" + operation + "Result></" + operation + "Response></s:Body></s:Envelope>";
    QByteArray out;
    out.reserve(qsizetype(head.size() + items.size() + tail.size()));
    out.append(head.data(), qsizetype(head.size()));
    out.append(items.data(), qsizetype(items.size()));
    out.append(tail.data(), qsizetype(tail.size()));
    return out;
}

// As many copies of `item` as make an answer of about `bytes`.
inline QByteArray RepeatedItemsAnswer(const std::string& operation, const std::string& item, size_t bytes) {
    std::string items;
    items.reserve(bytes);
    while (items.size() + item.size() <= bytes - 512)
        items += item;
    return SoapResultAnswer(operation, items);
}

// A server's driver list of `drivers` drivers with `properties` properties each.
inline QByteArray RealDriversAnswer(int drivers, int properties) {
    std::string items;
    for (int d = 0; d < drivers; ++d) {
        const std::string id = "6f1c2a40-0000-4000-8000-" + std::string(12 - std::to_string(d).size(), '0') +
                               std::to_string(d);
        items += "<a:LDriverFullInfo><a:DeviceServerId>6f1c2a40-0000-4000-8000-aaaaaaaaaaaa</a:DeviceServerId>"
                 "<a:DriverType>ZvFaceTerminal</a:DriverType><a:FilterTagIds "
                 "xmlns:b=\"http://schemas.microsoft.com/2003/10/Serialization/Arrays\"/><a:Id>" +
                 id + "</a:Id><a:IsActive>true</a:IsActive><a:IsUnknownID>false</a:IsUnknownID><a:Name>Терминал " +
                 std::to_string(d) + "</a:Name><a:ParentId i:nil=\"true\"/><a:ParentPropertyName i:nil=\"true\"/>"
                                     "<a:Properties>";
        for (int p = 0; p < properties; ++p)
            items += "<a:LResourcePropertyValue><a:LastUpdated>2024-03-01T10:15:30.1234567+03:00</a:LastUpdated>"
                     "<a:PropertyName>Property" +
                     std::to_string(p) + "</a:PropertyName><a:Value>192.168.1." + std::to_string(p % 250) +
                     "</a:Value></a:LResourcePropertyValue>";
        items += "</a:Properties><a:State>OK</a:State><a:States/></a:LDriverFullInfo>";
    }
    return SoapResultAnswer("GetServerDriversFullInfo", items);
}

}  // namespace zv::test
