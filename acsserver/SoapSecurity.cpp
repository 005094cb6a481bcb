/*
 * Provides the WS-Security header classes through a type catalogue parsed once from a declaration
 * text, and fills a header with a time stamp and a user name token. SecurityCatalogue parses and
 * resolves the text, then binds each C++ class to its catalogue name. The factory functions create
 * objects through that catalogue, so each object carries its registered class type. Restamp and
 * NewSecurityHeader build headers from those factories.
 */
#include "SoapSecurity.h"

namespace zv::wsse {

namespace {

// The declarations handed to TXSCatalogue::Add; the :secext and :utility keys are mapped to
// namespaces before parsing.
const char* const kSecurityTypes = R"(
@ns :secext
header Security | Timestamp Timestamp&, UsernameToken UsernameToken&
@ns :utility
single Timestamp | Created Created, Expires Expires
single Created : TXSDateTime
single Expires : TXSDateTime
@ns :secext
single UsernameToken | Username string!, Password string!
@ns :utility
enum tTimestampFault | wsu_MessageExpired=wsu:MessageExpired
alias Id
@ns :secext
single AttributedString | Text string$, Id Id@
)";

// The static_cast relies on SetTypedClass having bound T to the same catalogue name.
template <class T>
std::unique_ptr<T> make(const char* className) {
    const TXSType* cls = SecurityCatalogue().FindClass(QString::fromLatin1(className));
    return std::unique_ptr<T>(static_cast<T*>(cls->Create().release()));
}

}  // namespace

QDateTime LocalNow() { return QDateTime::currentDateTime(); }

// dynamic_cast gives null when Child gives null or an object of another class, which Restamp
// treats as unset.
Created* Timestamp::GetCreated() const { return dynamic_cast<Created*>(Child(u"Created")); }

Expires* Timestamp::GetExpires() const { return dynamic_cast<Expires*>(Child(u"Expires")); }

Timestamp* Security::GetTimestamp() const { return dynamic_cast<Timestamp*>(Child(u"Timestamp")); }

UsernameToken* Security::GetUsernameToken() const { return dynamic_cast<UsernameToken*>(Child(u"UsernameToken")); }

const TXSCatalogue& SecurityCatalogue() {
    // Never freed: the process's registry refers to these types until the end.
    static const TXSCatalogue* const catalogue = [] {
        TXSNamespaces ns;
        ns.keys.insert(QStringLiteral(":secext"), QString::fromLatin1(kSecextNs));
        ns.keys.insert(QStringLiteral(":utility"), QString::fromLatin1(kUtilityNs));
        auto* c = new TXSCatalogue(ns);
        c->Add(QString::fromLatin1(kSecurityTypes));
        c->Resolve();
        c->SetTypedClass<Security>(QStringLiteral("Security"));
        c->SetTypedClass<Timestamp>(QStringLiteral("Timestamp"));
        c->SetTypedClass<Created>(QStringLiteral("Created"));
        c->SetTypedClass<Expires>(QStringLiteral("Expires"));
        c->SetTypedClass<UsernameToken>(QStringLiteral("UsernameToken"));
        c->SetTypedClass<AttributedString>(QStringLiteral("AttributedString"));
        return c;
    }();
    return *catalogue;
}

// Goes through SecurityCatalogue, so registering also builds the catalogue if nothing did before.
void RegisterSoapSecurity(TRemotableTypeRegistry& registry) { RegisterCatalogue(SecurityCatalogue(), registry); }

std::unique_ptr<Security> NewSecurity() { return make<Security>("Security"); }
std::unique_ptr<Timestamp> NewTimestamp() { return make<Timestamp>("Timestamp"); }
std::unique_ptr<UsernameToken> NewUsernameToken() { return make<UsernameToken>("UsernameToken"); }
std::unique_ptr<AttributedString> NewAttributedString() { return make<AttributedString>("AttributedString"); }

// Missing Created or Expires members are created first, so a fresh Timestamp can be stamped;
// existing ones are overwritten in place.
void Restamp(Timestamp& stamp, const TClock& now) {
    if (!stamp.GetCreated())
        stamp.SetCreated(make<Created>("Created"));
    if (!stamp.GetExpires())
        stamp.SetExpires(make<Expires>("Expires"));
    // With a clock fixed at 10:00:00.000, Created is 10:00:00.000 and Expires 11:05:00.000.
    stamp.GetCreated()->SetAsDateTime(now());
    stamp.GetExpires()->SetAsDateTime(now().addMSecs(kStampLifetimeMs));
}

std::shared_ptr<Security> NewSecurityHeader(const QString& userName, const QString& password, const TClock& now) {
    std::shared_ptr<Security> header = NewSecurity();
    header->MustUnderstand = false;
    // The Timestamp is stored before Restamp, because GetTimestamp reads back the member just set.
    header->SetTimestamp(NewTimestamp());
    Restamp(*header->GetTimestamp(), now);
    auto token = NewUsernameToken();
    token->SetUsername(userName);
    token->SetPassword(password);
    header->SetUsernameToken(std::move(token));
    return header;
}

}  // namespace zv::wsse
