/*
 * Tests the message dialogs and the gradient painter from MessDlgs.h. A modal call such as MsgDlg,
 * MsgError, MsgDlgPos or MsgInputQuery is driven by a WhenShown callback registered just before
 * it; the callback presses keys or clicks buttons, and the call's return value is then checked.
 * Other tests build a dialog with CreateMsgDialog and inspect it directly, finding children by
 * object name. DialogTest saves the global MsgDlgSettings before each test and restores them
 * afterwards, so a changed language or look does not carry into the next test.
 */
#include "MessDlgs.h"

#include "WhenShown.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace zv;
using zv::test::WhenShown;

namespace {

// Sends the key to the focused child, as a real keypress would, so Enter reaches the default
// button; it falls back to the dialog itself when nothing has focus.
void PressKey(QWidget* dialog, Qt::Key key) {
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
}

// Keeps each test's changes to the look from leaking into the next.
class DialogTest : public ::testing::Test {
protected:
    // MsgDlgSettings() returns an assignable reference, so the copy taken here can be written back
    // in TearDown.
    void SetUp() override { saved = MsgDlgSettings(); }
    void TearDown() override { MsgDlgSettings() = saved; }
    TMsgDlgSettings saved;
};

// Expected results of pressing Enter and then Esc on a dialog with this button set.
struct KeyCase {
    TMsgDlgButtons buttons;
    int onEnter;
    int onEsc;  // -1: Esc leaves the dialog open
};

class DialogKeys : public DialogTest, public ::testing::WithParamInterface<KeyCase> {};

// Makes two separate modal calls: the first is answered with Enter and the second with Esc.
TEST_P(DialogKeys, EnterAndEscAnswerTheDefaultAndCancelButtons) {
    const KeyCase c = GetParam();
    WhenShown([](QWidget* d) { PressKey(d, Qt::Key_Return); });
    EXPECT_EQ(MsgDlg("Уверены что хотите завершить приложение?", mtConfirmation, c.buttons, 0), c.onEnter);

    WhenShown([](QWidget* d) {
        PressKey(d, Qt::Key_Escape);
        // Esc without a cancel button keeps the dialog: close it with Abort.
        QTimer::singleShot(50, d, [d] {
            // Does nothing if Esc already closed the dialog or it has no Abort button; d is the
            // timer's context, so the timer is dropped if the dialog is destroyed first.
            if (d->isVisible())
                if (auto* abort = d->findChild<QPushButton*>("Abort"))
                    abort->click();
        });
    });
    const int r = MsgDlg("text", mtConfirmation, c.buttons, 0);
    // For example, with mbAbortRetryIgnore Enter returns mrRetry, Esc does nothing, and the Abort
    // click 50 ms later returns mrAbort.
    EXPECT_EQ(r, c.onEsc < 0 ? int(mrAbort) : c.onEsc);
}

// With mbOKOnly, Esc also returns mrOk because OK is the only button.
INSTANTIATE_TEST_SUITE_P(ButtonSets, DialogKeys,
                         ::testing::Values(KeyCase{mbYesNo, mrYes, mrNo}, KeyCase{mbOKOnly, mrOk, mrOk},
                                           KeyCase{mbOKCancel, mrOk, mrCancel},
                                           KeyCase{mbYesNoCancel, mrYes, mrCancel},
                                           KeyCase{mbAbortRetryIgnore, mrRetry, -1}));

// Runs once for each key; each time the dialog must have exactly one button, named OK, and return
// mrOk.
TEST_F(DialogTest, ErrorBoxAnswersOkToEnterAndEsc) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        WhenShown([key](QWidget* d) {
            EXPECT_EQ(d->windowTitle(), "Error");
            ASSERT_NE(d->findChild<QPushButton*>("OK"), nullptr);
            EXPECT_EQ(d->findChildren<QPushButton*>().size(), 1);
            PressKey(d, key);
        });
        EXPECT_EQ(MsgError("Не выбран ни один терминал"), mrOk);
    }
}

TEST_F(DialogTest, EachButtonHasItsNameTextAndResult) {
    struct Row {
        TMsgDlgBtn b;
        const char* name;
        const char* en;
        const char* ru;
        int result;
    };
    // Each row gives the button's object name, its English and Russian captions, and the result
    // its click returns; Help has mrNone.
    const Row rows[] = {
        {mbYes, "Yes", "Yes", "Да", mrYes},
        {mbNo, "No", "No", "Нет", mrNo},
        {mbOK, "OK", "OK", "OK", mrOk},
        {mbCancel, "Cancel", "Cancel", "Отмена", mrCancel},
        {mbAbort, "Abort", "Abort", "Стоп", mrAbort},
        {mbRetry, "Retry", "Retry", "Повтор", mrRetry},
        {mbIgnore, "Ignore", "Ignore", "Пропустить", mrIgnore},
        {mbAll, "All", "All", "Все", mrAll},
        {mbNoToAll, "NoToAll", "No to all", "Нет для всех", mrNoToAll},
        {mbYesToAll, "YesToAll", "Yes to all", "Да для всех", mrYesToAll},
        {mbHelp, "Help", "Help", "Справка", mrNone},
    };
    for (const Row& row : rows)
        for (std::uint8_t lang : {0, 1}) {
            // lang 0 selects the en column and lang 1 the ru column.
            std::unique_ptr<TMessageForm> d(CreateMsgDialog("m", mtInformation, Btn(row.b), lang));
            auto* btn = d->findChild<QPushButton*>(row.name);
            ASSERT_NE(btn, nullptr) << row.name;
            EXPECT_EQ(btn->text(), QString::fromUtf8(lang ? row.ru : row.en));
            // open() shows the dialog without blocking, so the click returns at once and
            // visibility can be checked right after it.
            d->open();
            btn->click();
            // A button without a result leaves the dialog open.
            EXPECT_EQ(d->isVisible(), row.result == mrNone) << row.name;
            if (row.result != mrNone)
                EXPECT_EQ(d->result(), row.result) << row.name;
        }
}

TEST_F(DialogTest, ButtonsAreLaidOutInBitOrderCentred) {
    std::unique_ptr<TMessageForm> d(CreateMsgDialog("m", mtWarning, mbYesNoCancel, 0));
    auto* yes = d->findChild<QPushButton*>("Yes");
    auto* no = d->findChild<QPushButton*>("No");
    auto* cancel = d->findChild<QPushButton*>("Cancel");
    EXPECT_LT(yes->x(), no->x());
    EXPECT_LT(no->x(), cancel->x());
    EXPECT_EQ(yes->y(), cancel->y());
    // The left margin of Yes matches the right margin of Cancel within 2 pixels, so the row is
    // centred.
    EXPECT_NEAR(yes->x(), d->width() - (cancel->x() + cancel->width()), 2);
}

TEST_F(DialogTest, CaptionsFollowTheKindAndLanguage) {
    QApplication::setApplicationDisplayName("ZvFace title");
    // The arrays are indexed by kind, so kinds from mtWarning to mtCustom must have the values 0
    // to 4 in this order; mtCustom's caption is the application display name.
    const char* en[] = {"Warning", "Error", "Information", "Confirm", "ZvFace title"};
    const char* ru[] = {"Предупреждение", "Ошибка", "Информация", "Подтверждение", "ZvFace title"};
    for (std::uint8_t kind = mtWarning; kind <= mtCustom; ++kind)
        for (std::uint8_t lang : {0, 1}) {
            std::unique_ptr<TMessageForm> d(CreateMsgDialog("m", kind, mbYesNo, lang));
            EXPECT_EQ(d->windowTitle(), QString::fromUtf8(lang ? ru[kind] : en[kind]));
            // The custom kind has no icon; the message moves to the margin.
            EXPECT_EQ(d->findChild<QLabel*>("Image") != nullptr, kind != mtCustom);
        }
    // Language 1 in the settings overrides the 0 passed to MsgDlg below, as the Russian title and
    // captions show; Esc on Yes/No returns mrNo.
    MsgDlgSettings().Language = 1;
    WhenShown([](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), "Подтверждение");
        EXPECT_EQ(d->findChild<QPushButton*>("Yes")->text(), "Да");
        EXPECT_EQ(d->findChild<QPushButton*>("No")->text(), "Нет");
        PressKey(d, Qt::Key_Escape);
    });
    EXPECT_EQ(MsgDlg("m", mtConfirmation, mbYesNo, 0), mrNo);
}

TEST_F(DialogTest, LongMessageWrapsAndTheDialogGrowsInHeight) {
    std::unique_ptr<TMessageForm> shortOne(CreateMsgDialog("Коротко", mtError, mbOKOnly, 0));
    std::unique_ptr<TMessageForm> longOne(CreateMsgDialog(QString("Очень длинное сообщение ").repeated(60), mtError,
                                                          mbOKOnly, 0));
    // The message label must fit in half the screen width, and the dialog may be at most 200
    // pixels wider than that for the icon and margins.
    const int halfScreen = QGuiApplication::primaryScreen()->geometry().width() / 2;
    EXPECT_GT(longOne->height(), shortOne->height());
    EXPECT_LE(longOne->findChild<QLabel*>("Message")->width(), halfScreen);
    EXPECT_LE(longOne->width(), halfScreen + 200);
}

TEST_F(DialogTest, PositionArgumentsReplaceTheCentredEdges) {
    WhenShown([](QWidget* d) {
        EXPECT_EQ(d->x(), 10);
        PressKey(d, Qt::Key_Return);
    });
    // The left edge 10 replaces the centred one; the callback checks it before Enter closes the
    // dialog.
    EXPECT_EQ(MsgDlgPos("m", mtInformation, mbOKOnly, 0, 10, -1, 0), mrOk);
}

TEST_F(DialogTest, MainWindowLookHasNoBorderAndASkinnedPanel) {
    // Changes the global settings; DialogTest's TearDown restores them.
    ApplyMainWindowDialogLook();
    EXPECT_EQ(MsgDlgSettings().Font.family(), "Tahoma");
    EXPECT_TRUE(MsgDlgSettings().Font.bold());
    EXPECT_EQ(MsgDlgSettings().Font.pointSize(), 10);
    std::unique_ptr<TMessageForm> d(CreateMsgDialog("m", mtConfirmation, mbYesNo, 0));
    EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(d->windowTitle(), "Confirm");
    QWidget* panel = d->findChild<QWidget*>("ThePanel");
    ASSERT_NE(panel, nullptr);
    // The panel covers the whole dialog, and the buttons are its children.
    EXPECT_EQ(panel->geometry(), d->rect());
    EXPECT_EQ(d->findChild<QPushButton*>("Yes")->parentWidget(), panel);
    EXPECT_EQ(d->font().family(), "Tahoma");
}

TEST_F(DialogTest, InputQueryReturnsTheTypedTextOnlyOnOk) {
    QString value = "старое";
    int mr = -1;
    WhenShown([](QWidget* d) {
        auto* edit = d->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), "10.0.0.150");
        EXPECT_EQ(edit->selectedText(), "10.0.0.150");
        EXPECT_EQ(edit->maxLength(), 255);
        edit->setText("10.0.0.7");
        PressKey(d, Qt::Key_Return);
    });
    EXPECT_TRUE(MsgInputQuery("Поиск по IP", "IP адрес", "10.0.0.150", value, mr));
    EXPECT_EQ(mr, mrOk);
    EXPECT_EQ(value, "10.0.0.7");

    value = "10.0.0.7";
    WhenShown([](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), "Поиск по IP");
        EXPECT_EQ(d->findChild<QPushButton*>("Cancel")->text(), "Cancel");
        d->findChild<QLineEdit*>()->setText("typed");
        PressKey(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(MsgInputQuery("Поиск по IP", "IP адрес", value, mr, 0));
    EXPECT_EQ(mr, mrCancel);
    EXPECT_EQ(value, "10.0.0.7");

    WhenShown([](QWidget* d) {
        EXPECT_EQ(d->findChild<QPushButton*>("Cancel")->text(), "Отмена");
        d->findChild<QPushButton*>("Cancel")->click();
    });
    // lang 1 gives the Russian Cancel caption, and clicking Cancel returns false just as Esc does.
    EXPECT_FALSE(MsgInputQuery("c", "p", value, mr, 1));
    EXPECT_EQ(mr, mrCancel);
}

TEST(GradientBands, RunsFromTheFirstToTheLastColour) {
    QImage img(4, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The painter lives in its own scope, so painting ends before the pixels are read.
        QPainter p(&img);
        FillGradientBands(p, img.rect(), false, 2, {Qt::red, Qt::green, Qt::blue});
    }
    // Top row red, middle row green, bottom row blue: the bands run from top to bottom, and row 25
    // blends red into green.
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::red));
    EXPECT_EQ(QColor(img.pixel(3, 50)), QColor(Qt::green));
    EXPECT_EQ(QColor(img.pixel(2, 99)), QColor(Qt::blue));
    const QColor mid(img.pixel(0, 25));
    EXPECT_GT(mid.red(), 0);
    EXPECT_GT(mid.green(), 0);
    // 8388608 is 0x800000; its top byte lands in blue, so the low byte of the value is taken as
    // red.
    EXPECT_EQ(ColorFromRgbValue(8388608), QColor(0, 0, 128));

    QPainter p(&img);
    // A band count of 0 with a single colour must throw std::invalid_argument.
    EXPECT_THROW(FillGradientBands(p, img.rect(), true, 0, {Qt::red}), std::invalid_argument);
}

}  // namespace

int main(int argc, char** argv) {
    // The QApplication must exist before any test creates a widget.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
