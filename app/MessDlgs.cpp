/*
 * Builds and runs the program's modal message and input dialogs with Qt widgets placed by hand in
 * dialog units, which come from the font's average character size. Every dialog reads the one
 * shared TMsgDlgSettings from MsgDlgSettings; it decides the border, the skinned panel and
 * buttons, the gradient, the font, the rounded corners and the language, and
 * ApplyMainWindowDialogLook fills it for the main window. CreateMsgDialog builds a TMessageForm
 * from a kind and a bit set of buttons and chooses which button Enter and Esc give. MsgDlgPos and
 * its wrappers show that form and return the result of the button pressed. Once
 * RefuseDialogs(true) is called, later MsgDlg and MsgInputQuery calls answer at once with the
 * cancel result and show nothing.
 */
#include "MessDlgs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <array>
#include <memory>
#include <stdexcept>

namespace zv {

namespace {

// One button of a message dialog: object name, caption per language (index 0 English, 1 Russian,
// see Lang) and the modal result its click ends the dialog with.
struct ButtonDef {
    const char* name;
    const char* text[2];
    int result;
};

// In bit order of TMsgDlgBtn.
const std::array<ButtonDef, kMsgDlgBtnCount> kButtons{{
    {"Yes", {"Yes", "Да"}, mrYes},
    {"No", {"No", "Нет"}, mrNo},
    {"OK", {"OK", "OK"}, mrOk},
    {"Cancel", {"Cancel", "Отмена"}, mrCancel},
    {"Abort", {"Abort", "Стоп"}, mrAbort},
    {"Retry", {"Retry", "Повтор"}, mrRetry},
    {"Ignore", {"Ignore", "Пропустить"}, mrIgnore},
    {"All", {"All", "Все"}, mrAll},
    {"NoToAll", {"No to all", "Нет для всех"}, mrNoToAll},
    {"YesToAll", {"Yes to all", "Да для всех"}, mrYesToAll},
    {"Help", {"Help", "Справка"}, mrNone},  // no help system: the button stays without effect
    {"", {"", ""}, mrNone},
}};

// Window titles indexed by the dialog kind (below mtCustom), then by language; the icon table in
// CreateMsgDialog uses the same order.
const std::array<std::array<const char*, 2>, 4> kCaptions{{
    {"Warning", "Предупреждение"},
    {"Error", "Ошибка"},
    {"Information", "Информация"},
    {"Confirm", "Подтверждение"},
}};

QString Tr(const char* s) {
    return QString::fromUtf8(s);
}

// Any language value other than 1 falls back to index 0, so an unknown value never reads past the
// two-entry text arrays.
int Lang(std::uint8_t language) {
    return language == 1 ? 1 : 0;
}

// Sky colour scheme of the skinned panel and buttons (our own colours).
const char* const kPanelStyle =
    "QFrame#ThePanel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #eaf4fd, stop:1 #c3def5);"
    " border: 1px solid #5b9bd5; }";
const char* const kButtonStyle =
    "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e3f1fd, stop:1 #a9d1f5);"
    " color: #1f4e79; border: 1px solid #5b9bd5; border-radius: 3px; }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f2f9ff, stop:1 #bfe0fa); }"
    "QPushButton:pressed { background: #8fc3f0; }"
    "QPushButton:default { border: 2px solid #2e75b6; }";
const QColor kPanelDark(0x1f, 0x4e, 0x79);

// Without a primary screen, layout and centring use a 1024x768 area so sizes stay positive.
QRect ScreenRect() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

QPushButton* MakeButton(QWidget* parent, const TMsgDlgSettings& st) {
    auto* b = new QPushButton(parent);
    if (st.SkinButtons)
        b->setStyleSheet(QString::fromLatin1(kButtonStyle));
    return b;
}

// The parent of the dialog's controls: a whole-area panel or the form itself.
QWidget* ControlParent(TMessageForm* form, const TMsgDlgSettings& st) {
    if (!st.SkinPanel)
        return form;
    auto* panel = new QFrame(form);
    panel->setObjectName(QStringLiteral("ThePanel"));
    panel->setStyleSheet(QString::fromLatin1(kPanelStyle));
    return panel;
}

// A border is dropped when not wanted, and also for rounded corners without the skinned panel,
// since the mask in FinishShape would cut the frame.
void SetBorder(TMessageForm* form, const TMsgDlgSettings& st) {
    Qt::WindowFlags f = Qt::Dialog;
    if (!st.DialogBorder || (st.RoundCorners && !st.SkinPanel))
        f |= Qt::FramelessWindowHint;
    form->setWindowFlags(f);
}

// Fits the panel to the client area and cuts the window's corners.
void FinishShape(TMessageForm* form, QWidget* parent, const TMsgDlgSettings& st, int clientW, int clientH) {
    // Only reachable when SetBorder has already made the window frameless, so the height kept for
    // a title bar is taken back.
    if (st.RoundCorners && !st.SkinPanel && st.DialogBorder)
        clientH -= 35;  // the title bar that is no longer there
    form->setFixedSize(clientW, clientH);
    if (parent != form)
        parent->setGeometry(0, 0, clientW, clientH);
    // The mask radius is half of CornerRadius; for example CornerRadius 40 rounds each corner with
    // a 20-pixel radius.
    if (st.RoundCorners && !st.SkinPanel) {
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, clientW, clientH), st.CornerRadius / 2.0, st.CornerRadius / 2.0);
        form->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

// Centres by the screen's width and height alone; MsgDlgPos may then move either axis.
void Centre(TMessageForm* form) {
    const QRect s = ScreenRect();
    form->move(s.width() / 2 - form->width() / 2, s.height() / 2 - form->height() / 2);
}

}  // namespace

// Reads a packed value whose low byte is red, then green, then blue; for example 8388608
// (0x800000) gives red 0, green 0, blue 128.
QColor ColorFromRgbValue(std::uint32_t value) {
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// Function-local static: one settings object shared by every dialog, created on first use, so
// changes affect every dialog made afterwards.
TMsgDlgSettings& MsgDlgSettings() {
    static TMsgDlgSettings settings;
    return settings;
}

// Sets the look for dialogs created from now on; dialogs already built keep their geometry and
// styles.
void ApplyMainWindowDialogLook() {
    TMsgDlgSettings& s = MsgDlgSettings();
    s.Language = 0;
    s.Gradient = true;
    s.DialogBorder = false;
    s.SkinButtons = true;
    s.ButtonScheme = 8;
    s.PanelScheme = 4;
    s.SkinPanel = true;
    s.CustomFont = true;
    s.RoundCorners = true;
    s.CornerRadius = 40;
    s.GradientFrom = 8388608;  // navy
    s.GradientTo = 0;          // black
    s.Font.setFamily(QStringLiteral("Tahoma"));
    s.Font.setBold(true);
}

// Averages the width over the 52 ASCII letters; for example, letters 312 px wide give an average
// of 6 px, with the font's line height.
QSize GetAveCharSize(const QFontMetrics& fm) {
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return QSize(fm.horizontalAdvance(letters) / 52, fm.height());
}

// Paints highIndex bands, each blending colours[e] into colours[e+1] one line at a time, so
// highIndex + 1 colours are required.
void FillGradientBands(QPainter& painter, const QRect& rect, bool acrossWidth, int highIndex,
                       const std::vector<QColor>& colours) {
    if (highIndex < 1 || colours.size() < static_cast<std::size_t>(highIndex) + 1)
        throw std::invalid_argument("Please specify at least two colors");
    painter.save();
    const int extent = acrossWidth ? rect.width() : rect.height();
    const int bands = highIndex;
    const int bandSize = qRound(static_cast<double>(extent) / bands);
    for (int e = 0; e < bands; ++e) {
        // The last band ends at extent - 1 whatever the rounding left, so it never draws past the
        // rectangle.
        const int len = e == bands - 1 ? extent - e * bandSize - 1 : bandSize;
        const QColor& a = colours[e];
        const QColor& b = colours[e + 1];
        for (int p = 0; p <= len; ++p) {
            // Integer interpolation from ca at p = 0 to cb at p = len; a zero-length band keeps
            // the first colour instead of dividing by zero.
            const auto mix = [&](int ca, int cb) { return len > 0 ? ca + (cb - ca) * p / len : ca; };
            painter.setPen(QPen(QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue())), 1,
                                Qt::SolidLine));
            const int pos = e * bandSize + p;
            if (acrossWidth)
                painter.drawLine(rect.left() + pos, rect.top(), rect.left() + pos, rect.bottom());
            else
                painter.drawLine(rect.left(), rect.top() + pos, rect.right(), rect.top() + pos);
        }
    }
    painter.restore();
}

// The message-box font is the base; a custom font replaces it. The gradient is painted only when
// no skinned panel covers the form.
TMessageForm::TMessageForm(QWidget* parent) : QDialog(parent) {
    const TMsgDlgSettings& st = MsgDlgSettings();
    setFont(QApplication::font("QMessageBox"));
    gradient_ = st.Gradient && !st.SkinPanel;
    if (st.CustomFont)
        setFont(st.Font);
}

// Esc and the close box end the dialog only when a cancel result was set; while cancelResult_ is
// negative they do nothing and a button must be pressed.
void TMessageForm::reject() {
    if (cancelResult_ >= 0)
        done(cancelResult_);
}

void TMessageForm::paintEvent(QPaintEvent* e) {
    if (!gradient_) {
        QDialog::paintEvent(e);
        return;
    }
    const TMsgDlgSettings& st = MsgDlgSettings();
    QPainter p(this);
    // One band drawn as horizontal lines, fading from GradientFrom at the top to GradientTo at the
    // bottom.
    FillGradientBands(p, rect(), false, 1, {ColorFromRgbValue(st.GradientFrom), ColorFromRgbValue(st.GradientTo)});
}

// Returns a form the caller owns and must delete; it is laid out and centred but not shown.
TMessageForm* CreateMsgDialog(const QString& msg, std::uint8_t kind, TMsgDlgButtons buttons, std::uint8_t language) {
    const TMsgDlgSettings& st = MsgDlgSettings();
    const int lang = Lang(language);
    auto form = std::make_unique<TMessageForm>();
    SetBorder(form.get(), st);
    QWidget* parent = ControlParent(form.get(), st);

    const QFontMetrics fm(form->font());
    const QSize du = GetAveCharSize(fm);
    // Dialog units: x is a quarter and y an eighth of the average character; with a 6x16 average,
    // buttons are 75x28 and margins 12 and 16 px.
    const auto dx = [&](int n) { return n * du.width() / 4; };
    const auto dy = [&](int n) { return n * du.height() / 8; };
    const int hMargin = dx(8), vMargin = dy(8), hSpacing = dx(10), vSpacing = dy(10);
    const int buttonW = dx(50), buttonH = dy(14), buttonSpacing = dx(4);

    const QRect screen = ScreenRect();
    // Text wraps at half the screen width; its measured size sets the dialog size.
    const QRect textRect =
        fm.boundingRect(QRect(0, 0, screen.width() / 2, 0), Qt::AlignLeft | Qt::TextWordWrap, msg);
    const int textW = textRect.width(), textH = textRect.height();

    // Kinds below mtCustom have a 32-pixel standard icon on the left, the text placed after it.
    const bool hasIcon = kind < mtCustom;
    const int iconTextW = hasIcon ? textW + 32 + hSpacing : textW;
    const int iconTextH = hasIcon ? std::max(textH, 32) : textH;

    int n = 0;
    for (int b = 0; b < kMsgDlgBtnCount; ++b)
        if (buttons & (1u << b))
            ++n;
    // Buttons sit in one row; for example, Yes and No with 75-pixel buttons and 6-pixel spacing
    // take 156 px.
    const int groupW = n > 0 ? n * buttonW + (n - 1) * buttonSpacing : 0;
    const int clientW = std::max(iconTextW, groupW) + 2 * hMargin;
    const int clientH = iconTextH + buttonH + vSpacing + 2 * vMargin;

    form->setWindowTitle(kind < mtCustom ? Tr(kCaptions[kind][lang]) : QGuiApplication::applicationDisplayName());

    if (hasIcon) {
        static const QStyle::StandardPixmap icons[] = {QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
                                                       QStyle::SP_MessageBoxInformation,
                                                       QStyle::SP_MessageBoxQuestion};
        auto* image = new QLabel(parent);
        image->setObjectName(QStringLiteral("Image"));
        image->setGeometry(hMargin, vMargin, 32, 32);
        image->setPixmap(form->style()->standardIcon(icons[kind]).pixmap(32, 32));
    }

    auto* label = new QLabel(msg, parent);
    label->setObjectName(QStringLiteral("Message"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(st.Font);
    if (st.SkinPanel) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, kPanelDark);
        label->setPalette(pal);
    }
    // The label gets twice the measured height so wrapping by the label does not clip the last
    // line.
    label->setGeometry(iconTextW - textW + hMargin, vMargin, textW, 2 * textH);

    QPushButton* defaultButton = nullptr;
    int defaultRank = 0;
    int cancelRank = 0;
    int left = (clientW - groupW) / 2;
    const int top = iconTextH + vMargin + vSpacing;
    for (int b = 0; b < kMsgDlgBtnCount; ++b) {
        if (!(buttons & (1u << b)))
            continue;
        const ButtonDef& def = kButtons[b];
        QPushButton* btn = MakeButton(parent, st);
        btn->setObjectName(QString::fromLatin1(def.name));
        btn->setText(Tr(def.text[lang]));
        btn->setGeometry(left, top, buttonW, buttonH);
        left += buttonW + buttonSpacing;
        // Buttons with no result (Help) are shown but close nothing.
        if (def.result != mrNone) {
            TMessageForm* f = form.get();
            const int result = def.result;
            QObject::connect(btn, &QPushButton::clicked, f, [f, result] { f->done(result); });
        }
        // Enter: OK, else Yes, else Retry. Esc: Cancel, else No, else OK.
        const int dRank = b == mbOK ? 3 : b == mbYes ? 2 : b == mbRetry ? 1 : 0;
        if (dRank > defaultRank) {
            defaultRank = dRank;
            defaultButton = btn;
        }
        // With Yes and No, Enter gives Yes and Esc gives No; when none of Cancel, No or OK is
        // present, no cancel result is set and Esc is ignored.
        const int cRank = b == mbCancel ? 3 : b == mbNo ? 2 : b == mbOK ? 1 : 0;
        if (cRank > cancelRank) {
            cancelRank = cRank;
            form->SetCancelResult(def.result);
        }
    }
    if (defaultButton) {
        defaultButton->setDefault(true);
        defaultButton->setFocus();
    }

    FinishShape(form.get(), parent, st, clientW, clientH);
    Centre(form.get());
    // Ownership passes to the caller; the unique_ptr only guarded the form while it was built.
    return form.release();
}

namespace {

// When set, dialogs are not shown and answer as if cancelled.
bool gDialogsRefused = false;

}  // namespace

void RefuseDialogs(bool refuse) {
    gDialogsRefused = refuse;
}

int MsgDlgPos(const QString& msg, std::uint8_t kind, TMsgDlgButtons buttons, int helpCtx, int x, int y,
              std::uint8_t language) {
    std::unique_ptr<TMessageForm> form(CreateMsgDialog(msg, kind, buttons, language));
    // The form is still built so the refusal can return the same result Esc would: Cancel, No or
    // OK by rank, or mrCancel when the buttons offer none.
    if (gDialogsRefused)
        return form->CancelResult() >= 0 ? form->CancelResult() : int(mrCancel);
    form->SetHelpContext(helpCtx);
    // A negative coordinate keeps the centred position on that axis only.
    if (x >= 0)
        form->move(x, form->y());
    if (y >= 0)
        form->move(form->x(), y);
    // Runs modally; the form is deleted when this returns.
    return form->exec();
}

int MsgDlg(const QString& msg, std::uint8_t kind, TMsgDlgButtons buttons, int helpCtx, std::uint8_t language) {
    return MsgDlgPos(msg, kind, buttons, helpCtx, -1, -1, language);
}

int MsgDlg(const QString& msg, std::uint8_t kind, TMsgDlgButtons buttons, int helpCtx) {
    return MsgDlg(msg, kind, buttons, helpCtx, MsgDlgSettings().Language);
}

int MsgError(const QString& msg) {
    return MsgDlg(msg, mtError, mbOKOnly, 0);
}

// value is changed only when OK is pressed; Esc and Cancel return false with modalResult mrCancel.
bool MsgInputQuery(const QString& caption, const QString& prompt, QString& value, int& modalResult,
                   std::uint8_t language) {
    if (gDialogsRefused) {
        modalResult = mrCancel;
        return false;
    }
    const TMsgDlgSettings& st = MsgDlgSettings();
    TMessageForm form;
    SetBorder(&form, st);
    form.setWindowTitle(caption);
    QWidget* parent = ControlParent(&form, st);

    const QSize du = GetAveCharSize(QFontMetrics(form.font()));
    const auto dx = [&](int n) { return n * du.width() / 4; };
    const auto dy = [&](int n) { return n * du.height() / 8; };

    auto* label = new QLabel(prompt, parent);
    label->setObjectName(QStringLiteral("Prompt"));
    if (st.SkinPanel) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, kPanelDark);
        label->setPalette(pal);
    }
    label->move(dx(8), dy(8));
    label->adjustSize();

    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("Edit"));
    // At most 255 characters can be entered; a longer value passed in is cut when it is set.
    edit->setMaxLength(255);
    edit->setText(value);
    edit->setGeometry(dx(8), dy(19), dx(164), edit->sizeHint().height());
    edit->selectAll();

    QPushButton* ok = MakeButton(parent, st);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setText(QStringLiteral("OK"));
    ok->setGeometry(dx(38), dy(41), dx(50), dy(14));
    ok->setDefault(true);
    // Capturing the stack form by reference holds because exec below runs the whole dialog before
    // this function returns.
    QObject::connect(ok, &QPushButton::clicked, &form, [&form] { form.done(mrOk); });

    QPushButton* cancel = MakeButton(parent, st);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setText(Tr(kButtons[mbCancel].text[Lang(language)]));
    cancel->setGeometry(dx(92), dy(41), dx(50), dy(14));
    QObject::connect(cancel, &QPushButton::clicked, &form, [&form] { form.done(mrCancel); });
    form.SetCancelResult(mrCancel);

    // The input dialog has a fixed 180 by 63 dialog-unit size whatever the prompt's length.
    FinishShape(&form, parent, st, dx(180), dy(63));
    Centre(&form);
    edit->setFocus();

    modalResult = form.exec();
    if (modalResult != mrOk)
        return false;
    // Read before the form goes out of scope, since the edit is its child and is deleted with it.
    value = edit->text();
    return true;
}

bool MsgInputQuery(const QString& caption, const QString& prompt, const QString& defaultText, QString& value,
                   int& modalResult, std::uint8_t language) {
    // value is set to the default first, so after Cancel it holds defaultText rather than what the
    // caller had.
    value = defaultText;
    return MsgInputQuery(caption, prompt, value, modalResult, language);
}

bool MsgInputQuery(const QString& caption, const QString& prompt, const QString& defaultText, QString& value,
                   int& modalResult) {
    return MsgInputQuery(caption, prompt, defaultText, value, modalResult, MsgDlgSettings().Language);
}

}  // namespace zv
