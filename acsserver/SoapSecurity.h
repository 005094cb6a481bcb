// The WS-Security 1.0 header of the calls to the ACS server: a time stamp
// (created, expires) and a user name token whose password travels as plain
// text. Re-stamp before every call: the stamp is valid for 65 minutes.
#pragma once

#include "RemotableRegistry.h"
#include "SoapEnvelope.h"

#include <QDateTime>

#include <functional>
#include <memory>

namespace zv::wsse {

inline constexpr char kSecextNs[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr char kUtilityNs[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

// How long a stamp is valid: one hour and five minutes.
inline constexpr qint64 kStampLifetimeMs = 65 * 60 * 1000;

using TClock = std::function<QDateTime()>;
// The local wall clock, to the millisecond.
QDateTime LocalNow();

// A date-time class whose value is its element's text.
class TXSDateTimeObject : public TRemotable {
public:
    using TRemotable::TRemotable;
    QDateTime AsDateTime() const { return *Get(u"Value").As<QDateTime>(); }
    void SetAsDateTime(const QDateTime& t) { Set(u"Value", t); }
};
class Created : public TXSDateTimeObject {
public:
    using TXSDateTimeObject::TXSDateTimeObject;
};
class Expires : public TXSDateTimeObject {
public:
    using TXSDateTimeObject::TXSDateTimeObject;
};

class Timestamp : public TRemotable {
public:
    using TRemotable::TRemotable;
    wsse::Created* GetCreated() const;
    void SetCreated(std::unique_ptr<wsse::Created> c) { Set(u"Created", TRemotablePtr(std::move(c))); }
    wsse::Expires* GetExpires() const;
    void SetExpires(std::unique_ptr<wsse::Expires> e) { Set(u"Expires", TRemotablePtr(std::move(e))); }
};

class UsernameToken : public TRemotable {
public:
    using TRemotable::TRemotable;
    QString Username() const { return Get(u"Username").Text(); }
    void SetUsername(const QString& s) { Set(u"Username", s); }
    QString Password() const { return Get(u"Password").Text(); }
    void SetPassword(const QString& s) { Set(u"Password", s); }
};

// A text with an optional Id attribute (registered with the header, used by nothing).
class AttributedString : public TRemotable {
public:
    using TRemotable::TRemotable;
    QString Text() const { return Get(u"Text").Text(); }
    void SetText(const QString& s) { Set(u"Text", s); }
    QString Id() const { return Get(u"Id").Text(); }
    bool Id_Specified() const { return Specified(u"Id"); }
    void SetId(const QString& s) { Set(u"Id", s); }
};

class Security : public TSOAPHeader {
public:
    using TSOAPHeader::TSOAPHeader;
    wsse::Timestamp* GetTimestamp() const;
    void SetTimestamp(std::unique_ptr<wsse::Timestamp> t) { Set(u"Timestamp", TRemotablePtr(std::move(t))); }
    wsse::UsernameToken* GetUsernameToken() const;
    void SetUsernameToken(std::unique_ptr<wsse::UsernameToken> u) { Set(u"UsernameToken", TRemotablePtr(std::move(u))); }
};

// The header classes and simple types.
const TXSCatalogue& SecurityCatalogue();
// Registers them, in this order: Security, Timestamp, Created, Expires,
// UsernameToken, tTimestampFault (its value as "wsu:MessageExpired"), Id, AttributedString.
void RegisterSoapSecurity(TRemotableTypeRegistry& registry);

// New objects of the header classes.
std::unique_ptr<Security> NewSecurity();
std::unique_ptr<Timestamp> NewTimestamp();
std::unique_ptr<UsernameToken> NewUsernameToken();
std::unique_ptr<AttributedString> NewAttributedString();

// Created := now; Expires := a second reading of now + 65 minutes.
void Restamp(Timestamp& stamp, const TClock& now = LocalNow);

// A header as a caller of the service builds it: MustUnderstand off, a time stamp
// stamped now, a user name token with the login and the plain password.
std::shared_ptr<Security> NewSecurityHeader(const QString& userName, const QString& password,
                                            const TClock& now = LocalNow);

}  // namespace zv::wsse
