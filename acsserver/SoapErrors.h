// Errors of a SOAP call. Every failure of a call (transport, time-out, HTTP
// status, unreadable answer, SOAP fault) is raised as one of these; the caller
// of the SOAP layer (the terminal discovery) turns them into a False result.
#pragma once

#include <QString>

#include <stdexcept>

namespace zv {

struct TXSType;

class ESOAPError : public std::runtime_error {
public:
    explicit ESOAPError(const QString& message) : std::runtime_error(message.toStdString()), FMessage(message) {}
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

// An answer or a value that cannot be read.
class ESOAPConvertError : public ESOAPError {
public:
    using ESOAPError::ESOAPError;
};

// The transport failed: no connection, a time-out, a broken transfer, an HTTP
// error status without a SOAP fault, an answer over the size cap or a redirect
// that is not followed.
class ESOAPHTTPException : public ESOAPError {
public:
    enum Kind { Connect, Timeout, Transfer, Status, TooLarge, Redirect };
    ESOAPHTTPException(Kind kind, const QString& message, int statusCode = 0) :
        ESOAPError(message), FKind(kind), FStatusCode(statusCode) {}
    Kind ErrorKind() const { return FKind; }
    int StatusCode() const { return FStatusCode; }

private:
    Kind FKind;
    int FStatusCode;
};

// A proxy asked for an interface that is not registered.
class EIntfCastError : public ESOAPError {
public:
    using ESOAPError::ESOAPError;
};

// A SOAP fault. The server's fault detail selects a registered fault class
// (FaultClass), whose FactoryType attribute is kept; any other fault is this
// general exception with FaultClass null.
class ERemotableException : public ESOAPError {
public:
    ERemotableException(const QString& faultString, const QString& faultCode = {}, const QString& faultActor = {},
                        const TXSType* faultClass = nullptr, const QString& factoryType = {}) :
        ESOAPError(faultString),
        FFaultCode(faultCode),
        FFaultActor(faultActor),
        FFaultClass(faultClass),
        FFactoryType(factoryType) {}

    const QString& FaultString() const { return Message(); }
    const QString& FaultCode() const { return FFaultCode; }
    const QString& FaultActor() const { return FFaultActor; }
    const TXSType* FaultClass() const { return FFaultClass; }
    const QString& FactoryType() const { return FFactoryType; }
    // The fault class's name ("ArgumentException"), or "ERemotableException".
    QString ClassName() const;

private:
    QString FFaultCode;
    QString FFaultActor;
    const TXSType* FFaultClass;
    QString FFactoryType;
};

}  // namespace zv
