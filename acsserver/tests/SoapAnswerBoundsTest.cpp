// Answers of the ACS server read within bounds, built in memory as they come
// off the wire: the largest answer the transport takes (64 MB), made of what
// costs the reader the most per byte, is refused with a message naming the
// operation and the limit, the process growing by well under a quarter of a
// gigabyte; real driver lists still read whole. Elapsed time is recorded with
// each case (bench/SoapAnswerBench.cpp measures it).
#include "AcsServerClient.h"
#include "LNetworkService.h"
#include "LargeAnswers.h"
#include "QtPrinters.h"
#include "RawTcpPeer.h"
#include "SoapEnvelope.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>

using namespace zv;
using namespace zv::lnetwork;

namespace {

constexpr size_t kLargest = 64'000'000;
constexpr long long kMemoryBound = 256LL << 20;

const TInvokableRegistry::Interface& network() {
    RegisterAcsServerClient();
    return *InvRegistry().Find(NetworkServiceDecl().iid);
}

TXSValue Read(const QByteArray& body, const char* operation) {
    return ReadSoapResponse(body, network(), NetworkServiceDecl().IndexOf(QString::fromLatin1(operation)),
                            RemClassRegistry());
}

// Runs a reading, records its time and the process's growth over it, and
// checks the growth (not under the sanitizer, whose quarantine keeps freed memory).
void Measured(const std::function<void()>& read) {
    const test::TPeakRssGrowth growth;
    QElapsedTimer clock;
    clock.start();
    read();
    ::testing::Test::RecordProperty("elapsed_ms", std::to_string(clock.elapsed()));
    ::testing::Test::RecordProperty("peak_memory_growth", std::to_string(growth.Bytes()));
#if !defined(__SANITIZE_ADDRESS__)
    if (growth.Valid())
        EXPECT_LT(growth.Bytes(), kMemoryBound);
#endif
}

struct LargeAnswer {
    const char* name;
    const char* operation;
    std::function<QByteArray()> body;
    const char* refusal;
};

void PrintTo(const LargeAnswer& a, std::ostream* os) { *os << a.name; }

const char kMemoryRefusal[] = "takes more than 100663296 bytes to read";

const LargeAnswer kLargeAnswers[] = {
    {"EmptyNets", "GetAllNets", [] { return test::RepeatedItemsAnswer("GetAllNets", "<a:LNetInfo/>", kLargest); },
     kMemoryRefusal},
    {"EmptyDrivers", "GetServerDriversFullInfo",
     [] { return test::RepeatedItemsAnswer("GetServerDriversFullInfo", "<a:LDriverFullInfo/>", kLargest); },
     kMemoryRefusal},
    {"EmptyPropertiesOfOneDriver", "GetServerDriversFullInfo",
     [] {
         return test::SoapResultAnswer("GetServerDriversFullInfo",
                                       "<a:LDriverFullInfo><a:Properties>" +
                                           test::WholeCopies("<a:LResourcePropertyValue/>", kLargest - 1024) +
                                           "</a:Properties></a:LDriverFullInfo>");
     },
     kMemoryRefusal},
    // Each item a slot and nothing more: the count of objects stops it first.
    {"NilNets", "GetAllNets",
     [] { return test::RepeatedItemsAnswer("GetAllNets", "<a:LNetInfo i:nil=\"true\"/>", kLargest); },
     "holds more than 1000000 objects"},
    {"OneLongText", "GetAllNets",
     [] {
         return test::SoapResultAnswer("GetAllNets", "<a:LNetInfo><a:GatewayUrl>" + std::string(kLargest - 1024, 'x') +
                                                         "</a:GatewayUrl></a:LNetInfo>");
     },
     kMemoryRefusal},
    // What the parser itself pays for out of proportion: refused before it parses.
    {"DeepUnknownElements", "GetAllNets",
     [] { return test::SoapResultAnswer("GetAllNets", "<a:LNetInfo>" + test::WholeCopies("<a:J>", kLargest - 1024)); },
     "nests elements deeper than 256 levels"},
    {"AttributesOfOneElement", "GetAllNets",
     [] {
         std::string attributes;
         for (int i = 0; attributes.size() < kLargest - 1024; ++i)
             attributes += " x" + std::to_string(i) + "=\"\"";
         return test::SoapResultAnswer("GetAllNets", "<a:LNetInfo" + attributes + "/>");
     },
     "holds an element with more than 64 attributes"},
    {"FaultWithALongText", "GetAllNets",
     [] {
         const std::string head = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
                                  "<faultcode>s:Server</faultcode><faultstring>";
         const std::string tail = "</faultstring></s:Fault></s:Body></s:Envelope>";
         return QByteArray::fromStdString(head + std::string(kLargest - 1024, 'x') + tail);
     },
     kMemoryRefusal},
};

class LargestAnswer : public ::testing::TestWithParam<LargeAnswer> {};

TEST_P(LargestAnswer, IsRefusedNamingTheOperationAndTheLimit) {
    const LargeAnswer& a = GetParam();
    const QByteArray body = a.body();
    ASSERT_GE(body.size(), qsizetype(kLargest - 1024));
    Measured([&] {
        try {
            Read(body, a.operation);
            ADD_FAILURE() << "read whole";
        } catch (const ESOAPConvertError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("The answer to %1 %2").arg(a.operation, a.refusal));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(SoapAnswers, LargestAnswer, ::testing::ValuesIn(kLargeAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing of it is kept: passed over within the memory bound, and the answer's items still read.
TEST(SoapAnswers, UnknownMembersArePassedOverWithinTheBound) {
    const QByteArray body = test::SoapResultAnswer(
        "GetAllNets", "<a:LNetInfo><a:Id>n-1</a:Id>" + test::WholeCopies("<a:Other>x</a:Other>", kLargest - 1024) +
                          "<a:IsAttached>true</a:IsAttached></a:LNetInfo>");
    Measured([&] {
        const TXSValue v = Read(body, "GetAllNets");
        const auto nets = ObjectsOf<LNetInfo2>(*v.As<TXSArray>());
        ASSERT_EQ(nets.size(), 1u);
        EXPECT_EQ(nets[0]->Id(), QStringLiteral("n-1"));
        EXPECT_TRUE(nets[0]->IsAttached());
    });
}

TEST(XmlShape, DepthAttributesAndDocumentTypeAreCountedInAnyEncoding) {
    const auto nested = [](int depth) {
        std::string x;
        for (int i = 0; i < depth; ++i)
            x += "<e a=\"1\">";
        x += "<leaf/>";  // closes itself: no level of its own
        for (int i = 0; i < depth; ++i)
            x += "</e>";
        return x;
    };
    const auto attributes = [](int count) {
        std::string x = "<e";
        for (int i = 0; i < count; ++i)
            x += " a" + std::to_string(i) + "='v'";
        return x + "/>";
    };
    struct Case {
        const char* what;
        std::string xml;
        const char* refusal;  // none: accepted
    };
    const Case cases[] = {
        {"as deep as allowed", nested(kMaxXmlDepth), ""},
        {"a level deeper", nested(kMaxXmlDepth + 1), "nests elements deeper than 256 levels"},
        {"as many attributes as allowed", attributes(kMaxXmlAttributes), ""},
        {"one attribute more", attributes(kMaxXmlAttributes + 1), "holds an element with more than 64 attributes"},
        // Signs inside quoted values, comments, CDATA and processing instructions are no markup.
        {"markup in values and comments", "<?xml version=\"1.0\"?><r a=\"x=y>z\" b='c=\"d'><!-- <e> = = -->"
                                          "<![CDATA[<e><e> a=b]]><?pi x=y?></r>",
         ""},
        {"a document type", "<!DOCTYPE r [<!ATTLIST r a CDATA \"x\">]><r/>", "holds a document type declaration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = QString::fromStdString(c.xml);
        EXPECT_EQ(XmlShapeRefusal(text.toUtf8()), QLatin1String(c.refusal));
        // In UTF-16, with a character whose code unit holds the byte of "<" ("м" is U+043C).
        const QString wide = text + QStringLiteral("<!-- м -->");
        QByteArray le(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2);
        EXPECT_EQ(XmlShapeRefusal(le), QLatin1String(c.refusal));
        QByteArray be = le;
        for (qsizetype i = 0; i + 1 < be.size(); i += 2)
            std::swap(be[i], be[i + 1]);
        EXPECT_EQ(XmlShapeRefusal(be), QLatin1String(c.refusal));
    }
}

TEST(SoapAnswers, RealDriverListsReadWhole) {
    for (const auto& shape : {std::pair{50, 100}, std::pair{1000, 100}}) {
        const int drivers = shape.first;
        const int properties = shape.second;
        SCOPED_TRACE(std::to_string(drivers) + " drivers");
        const QByteArray body = test::RealDriversAnswer(drivers, properties);
        Measured([&] {
            const TXSValue v = Read(body, "GetServerDriversFullInfo");
            const auto list = ObjectsOf<LDriverFullInfo2>(*v.As<TXSArray>());
            ASSERT_EQ(list.size(), size_t(drivers));
            const LDriverFullInfo2& last = *list.back();
            EXPECT_EQ(*last.Name_(), QStringLiteral("Терминал %1").arg(drivers - 1));
            const auto props = last.Properties();
            ASSERT_EQ(props.size(), size_t(properties));
            EXPECT_EQ(*props.back()->PropertyName(), QStringLiteral("Property%1").arg(properties - 1));
            EXPECT_EQ(*props.back()->Value(), QStringLiteral("192.168.1.%1").arg((properties - 1) % 250));
            EXPECT_TRUE(props.back()->LastUpdated()->isValid());
        });
    }
}

}  // namespace
