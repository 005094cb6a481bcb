/*
 * Checks the SqlValue conversion helpers and SqlResult's column lookup on values built directly,
 * with no database involved. The cases cover both the successful conversions and the ones that
 * must throw SqlError.
 */
#include "SqlSession.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(SqlValue, Text)
{
    EXPECT_EQ(SqlToText(SqlValue()), QString());
    EXPECT_EQ(SqlToText(SqlValue(qint64(-42))), QStringLiteral("-42"));
    EXPECT_EQ(SqlToText(SqlValue(2.5)), QStringLiteral("2.5"));
    EXPECT_EQ(SqlToText(SqlValue(QStringLiteral("Ёж"))), QStringLiteral("Ёж"));
    // The byte 0xC0 comes back as the Latin-1 character of the same number, so bytes become text
    // one byte per character rather than being read as UTF-8.
    EXPECT_EQ(SqlToText(SqlValue(QByteArray("\xC0z", 2))), QString::fromLatin1("\xC0z"));
    EXPECT_TRUE(SqlIsNull(SqlValue()));
    EXPECT_FALSE(SqlIsNull(SqlValue(QString())));
}

TEST(SqlValue, WholeNumbers)
{
    EXPECT_EQ(SqlToInt64(SqlValue(qint64(1) << 40)), qint64(1) << 40);
    EXPECT_EQ(SqlToInt64(SqlValue(12.0)), 12);
    EXPECT_EQ(SqlToInt64(SqlValue(QStringLiteral(" 123 "))), 123);
    // Only exact whole numbers convert: a fraction throws, and so does 1e19, since it lies above
    // the largest qint64 of about 9.22e18.
    EXPECT_THROW(SqlToInt64(SqlValue(12.5)), SqlError);
    EXPECT_THROW(SqlToInt64(SqlValue(1e19)), SqlError);
    EXPECT_THROW(SqlToInt64(SqlValue(QStringLiteral("12a"))), SqlError);
    EXPECT_THROW(SqlToInt64(SqlValue()), SqlError);
    EXPECT_THROW(SqlToInt64(SqlValue(QByteArray("1"))), SqlError);
}

TEST(SqlValue, Bytes)
{
    const QByteArray binary("\x00\xFF", 2);
    EXPECT_EQ(SqlToBytes(SqlValue(binary)), binary);
    EXPECT_EQ(SqlToBytes(SqlValue(QStringLiteral("Я"))), QByteArray("\xD0\xAF"));
    EXPECT_EQ(SqlToBytes(SqlValue()), QByteArray());
}

TEST(SqlResult, ColumnByNameInAnyLetterCase)
{
    SqlResult r;
    r.columns = {QStringLiteral("IP"), QStringLiteral("Name")};
    EXPECT_EQ(r.column(QStringLiteral("ip")), 0);
    EXPECT_EQ(r.column(QStringLiteral("NAME")), 1);
    EXPECT_EQ(r.column(QStringLiteral("State")), -1);
}

}  // namespace
}  // namespace zv
