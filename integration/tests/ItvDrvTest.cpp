// The ITV driver: its card number of facility code and card, and the face
// photo taken from an image file in the photo folder.
#include "ItvDrv.h"
#include "MsSqlDrvHarness.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

using namespace zv;
using namespace zv::testing;

namespace {

// Terminal address the queue rows are filed under; a data-fault skip must name it in its text.
const QString kT = "10.0.0.7";
const QStringList kPersonColumns = {"id", "name", "surname", "patronymic", "facility_code", "card"};

// ---- card number ----

struct CardCase {
    const char* facility;
    const char* card;
    const char* expected;  // nullptr: the data does not convert
};

// Lets gtest name a failing case by its two input strings.
void PrintTo(const CardCase& c, std::ostream* os) {
    *os << '"' << c.facility << "\" \"" << c.card << '"';
}

class ItvCard : public ::testing::TestWithParam<CardCase> {};

// A null expected means the conversion must throw EAcsDataError rather than return any text.
TEST_P(ItvCard, FacilityCodeTimes65536PlusCard) {
    const CardCase& c = GetParam();
    if (c.expected)
        EXPECT_EQ(ItvCardNumber(c.facility, c.card), c.expected);
    else
        EXPECT_THROW(ItvCardNumber(c.facility, c.card), EAcsDataError);
}

// Facility times 65536 plus card: 12*65536+345 = 786432+345 = 786777, and 65535*65536+65535 =
// 4294967295. The 2147483647 case gives 140739635773439, so the sum is wider than 32 bits, and -1
// gives -65536. Blanks are trimmed. Empty, non-digit or decimal text is refused, as is either
// value outside the signed 32-bit range (2147483648, -2147483649).
INSTANTIATE_TEST_SUITE_P(Cases, ItvCard,
                         ::testing::Values(CardCase{"12", "345", "786777"}, CardCase{"0", "7", "7"},
                                           CardCase{"65535", "65535", "4294967295"},
                                           CardCase{"2147483647", "2147483647", "140739635773439"},
                                           CardCase{"-1", "0", "-65536"}, CardCase{" 12 ", "345  ", "786777"},
                                           CardCase{"", "7", nullptr}, CardCase{"12", "", nullptr},
                                           CardCase{"1A", "7", nullptr}, CardCase{"12", "3.5", nullptr},
                                           CardCase{"2147483648", "1", nullptr},
                                           CardCase{"1", "-2147483649", nullptr}));

// ---- photo files ----

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed ASSERT here returns from Write only, so the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Priority is bmp, jpg, jpeg, png. Only the exact name "15" plus one of these extensions matches,
// so 150.jpg and 15.JPG.txt do not.
TEST(ItvPhotoFile, FirstOfBmpJpgJpegPngThatExists) {
    struct Case {
        QStringList files;
        QString expected;  // empty: none
    };
    const Case cases[] = {
        {{"15.jpg", "15.png"}, "15.jpg"},
        {{"15.jpeg"}, "15.jpeg"},
        {{"15.png", "15.jpeg", "15.bmp", "15.jpg"}, "15.bmp"},
        {{"15.png", "150.jpg", "1.jpg"}, "15.png"},
        {{"15.gif", "15.JPG.txt", "15"}, ""},
        {{}, ""},
        // Folders copied from Windows shares: the extension in any letter case,
        // in the same order, the exact spelling first.
        {{"15.JPG"}, "15.JPG"},
        {{"15.Jpeg", "15.PNG"}, "15.Jpeg"},
        {{"15.png", "15.BMP"}, "15.BMP"},
        {{"15.JPG", "15.jpg"}, "15.jpg"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case keeps one case's files from answering the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString& f : c.files)
            Write(dir.filePath(f), TestJpeg(1));
        // An empty expected name stands for a null QString result, not a path.
        EXPECT_EQ(ItvPhotoFile(dir.path(), "15"), c.expected.isEmpty() ? QString() : dir.filePath(c.expected))
            << c.files.join(' ').toStdString();
    }
    // A folder of that name is no photo; no photo folder, no photo.
    QTemporaryDir dir;
    // A directory named 15.bmp is passed over even though bmp ranks first.
    ASSERT_TRUE(QDir(dir.path()).mkdir("15.bmp"));
    Write(dir.filePath("15.png"), TestJpeg(1));
    // A trailing slash on the folder still yields the plain joined path.
    EXPECT_EQ(ItvPhotoFile(dir.path() + '/', "15"), dir.filePath("15.png"));
    EXPECT_EQ(ItvPhotoFile("", "15"), "");
}

// ---- ProcessGetRec ----

class ItvGetRec : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        drv_.SetPhotoDir(dir_.path());
    }
    // Person 15 queued for addition, with the given card columns.
    void Queue(const SqlValue& facility = QString("12"), const SqlValue& card = QString("345")) {
        // Person 15 is queued with state 1 for this terminal; SetUp has already pointed the driver
        // at the photo folder.
        QueueOne(s_, qint64(15), 1, kT);
        s_.answer("from OBJ_PERSON",
                  Rows(kPersonColumns, {{qint64(15), QString("Пётр"), QString("Иванов"), QString("Сергеевич"), facility,
                                         card}}),
                  1);
    }

    QTemporaryDir dir_;
    FakeSqlSession s_{SqlFamily::MsSql};
    // Declared after s_ because drv_ keeps a reference to it, and members are built in declaration
    // order.
    TZvItvDrv drv_{s_};
};

TEST_F(ItvGetRec, HandsOutNameCardAndThePhotoFileBytes) {
    const QByteArray png = TestImage("PNG", 3);
    // The next test shows that files under 3000 bytes are skipped.
    ASSERT_GE(png.size(), 3000) << "the test photo must be large enough";
    Write(dir_.filePath("15.png"), png);
    Queue(qint64(12), qint64(345));  // the columns may be numbers as well

    const TGot g = GetRec(drv_, kT);
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.state, 1);
    EXPECT_EQ(g.key, "15");
    // Surname plus the first name's initial; the patronymic is left out.
    EXPECT_EQ(g.fio, "Иванов П.");
    EXPECT_EQ(g.id, "786777");
    EXPECT_EQ(g.photo, png);
    EXPECT_FALSE(QImage::fromData(g.photo).isNull());

    const auto calls = s_.calls();
    // Only the queue read and the person read run: the photo comes from the file, and the row is
    // deleted later by ProcessDelRec.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(IsQueueRead(calls[0].sql));
    EXPECT_EQ(calls[1].params, std::vector<SqlValue>{qint64(15)});
}

TEST_F(ItvGetRec, PhotoFileBelowThreeThousandBytesOrMissingSkipsTheRow) {
    struct Case {
        int size;  // 0: no file
        int state;
    };
    // 3000 bytes is the smallest accepted size; 2999 bytes or no file gives state -2.
    for (const Case c : {Case{0, -2}, Case{2999, -2}, Case{3000, 1}}) {
        SCOPED_TRACE(c.size);
        // Clears the file left by the previous iteration.
        QFile::remove(dir_.filePath("15.jpg"));
        if (c.size)
            Write(dir_.filePath("15.jpg"), TestJpeg(c.size, c.size));
        Queue();
        const auto before = s_.calls().size();
        TGot g;
        g.photo = QByteArray(5000, 'x');  // whatever the caller held is never handed out
        g.ok = drv_.ProcessGetRec(kT, g.key, g.state, g.fio, g.id, g.photo);
        EXPECT_TRUE(g.ok);
        EXPECT_EQ(g.state, c.state);
        // The 5000-byte prefill is replaced every time, so the result's size is the file's size,
        // or 0 with no file.
        EXPECT_EQ(g.photo.size(), c.size);
        const auto calls = s_.calls();
        // A skip adds a third statement, the delete of the handed row. On success the row stays
        // until ProcessDelRec.
        EXPECT_EQ(calls.size() - before, c.state == -2 ? 3u : 2u);
        if (c.state == -2)
            EXPECT_TRUE(IsHandedRowDelete(calls.back()));
        else
            EXPECT_TRUE(drv_.ProcessDelRec(kT));
        // A short or missing photo is an ordinary skip and records no data fault.
        EXPECT_FALSE(drv_.TakeSkip());
    }
}

TEST_F(ItvGetRec, CardThatDoesNotConvertSkipsTheRowAndTellsWhy) {
    // 4000 bytes clears the size limit, so only the card decides each case.
    Write(dir_.filePath("15.jpg"), TestJpeg(4, 4000));
    // A null card, non-digit text, and a value beyond the 32-bit range are each refused.
    for (const SqlValue& card : {SqlValue(), SqlValue(QString("12-AB")), SqlValue(QString("99999999999"))}) {
        Queue(QString("12"), card);
        const TGot g = GetRec(drv_, kT);
        EXPECT_TRUE(g.ok);
        EXPECT_EQ(g.state, -2);
        EXPECT_TRUE(IsHandedRowDelete(s_.calls().back()));
        const auto skip = drv_.TakeSkip();
        ASSERT_TRUE(skip);
        EXPECT_EQ(skip->code, "ErrData");
        EXPECT_TRUE(skip->text.contains(kT)) << skip->text.toStdString();
    }
}

TEST_F(ItvGetRec, PhotoFileThatCannotBeReadSkipsTheRowAndTellsWhy) {
    const QString path = dir_.filePath("15.bmp");
    Write(path, TestImage("BMP", 5));
    QFile::setPermissions(path, QFileDevice::Permissions());
    // If the file still opens (a user that reads any file), it is swapped for a link whose reading
    // fails with an I/O error. Without such a link the test is skipped.
    if (QFile f(path); f.open(QIODevice::ReadOnly)) {
        // This user reads any file; a file whose reading fails with an I/O error instead.
        f.close();
        ASSERT_TRUE(QFile::remove(path));
        if (!QFile::link("/proc/self/mem", path))
            GTEST_SKIP() << "no file here that cannot be read";
    }
    Queue();
    EXPECT_EQ(GetRec(drv_, kT).state, -2);
    const auto skip = drv_.TakeSkip();
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip->code, "ErrData");
}

}  // namespace
