// The program's own message dialog, error box and one-line input dialog, used
// everywhere instead of the platform's standard boxes. Captions and button
// texts come from two language rows (0 English, 1 Russian); the look from the
// one settings record MsgDlgSettings(), set once at start-up.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

class QFontMetrics;
class QPainter;
class QPushButton;

namespace zv {

// Dialog kinds.
enum TMsgDlgType : std::uint8_t {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4,  // the application's title as caption, no icon
};

// Buttons, by bit number in a TMsgDlgButtons word.
enum TMsgDlgBtn : std::uint8_t {
    mbYes = 0,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbBlank,  // an empty button without a result
};
constexpr int kMsgDlgBtnCount = 12;

using TMsgDlgButtons = std::uint16_t;
constexpr TMsgDlgButtons Btn(TMsgDlgBtn b) {
    return static_cast<TMsgDlgButtons>(1u << b);
}
constexpr TMsgDlgButtons mbYesNo = Btn(mbYes) | Btn(mbNo);
constexpr TMsgDlgButtons mbYesNoCancel = Btn(mbYes) | Btn(mbNo) | Btn(mbCancel);
constexpr TMsgDlgButtons mbOKCancel = Btn(mbOK) | Btn(mbCancel);
constexpr TMsgDlgButtons mbOKOnly = Btn(mbOK);
constexpr TMsgDlgButtons mbAbortRetryIgnore = Btn(mbAbort) | Btn(mbRetry) | Btn(mbIgnore);

// Dialog results.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14,
};

// A colour as a 32-bit value with the red byte lowest, then green, then blue.
QColor ColorFromRgbValue(std::uint32_t value);

// The look of every dialog.
struct TMsgDlgSettings {
    std::uint8_t Language = 0;        // 0 English, 1 Russian
    bool Gradient = false;            // gradient background (only without SkinPanel)
    bool DialogBorder = true;         // border with title bar; false: none at all
    bool SkinButtons = false;         // buttons in the ButtonScheme colours
    std::uint8_t ButtonScheme = 8;    // colour scheme of the buttons (8: sky)
    std::uint8_t PanelScheme = 4;     // colour scheme of the panel (4: sky)
    bool SkinPanel = false;           // a coloured panel "ThePanel" carries the controls
    bool CustomFont = false;          // the whole dialog in Font; else the system font
    bool RoundCorners = false;        // window cut to a rounded rectangle (only without SkinPanel)
    int CornerRadius = 15;            // size of the corner ellipse, pixels
    std::uint32_t GradientFrom = 15448477;  // top colour of the gradient
    std::uint32_t GradientTo = 16749885;    // bottom colour of the gradient
    QFont Font{QStringLiteral("Verdana"), 10, QFont::Bold};  // font of every message text
};

// The settings record in force (the unit's defaults until changed).
TMsgDlgSettings& MsgDlgSettings();
// The look the main window uses: no border, sky panel and buttons, Tahoma bold,
// English texts.
void ApplyMainWindowDialogLook();

// A dialog built in code. Esc and closing give the cancel button's result.
class TMessageForm : public QDialog {
    Q_OBJECT
public:
    explicit TMessageForm(QWidget* parent = nullptr);

    // The result Esc gives; -1: Esc does nothing.
    int CancelResult() const { return cancelResult_; }
    void SetCancelResult(int r) { cancelResult_ = r; }
    int HelpContext() const { return helpContext_; }
    void SetHelpContext(int c) { helpContext_ = c; }

    void reject() override;

protected:
    void paintEvent(QPaintEvent* e) override;  // the gradient background

private:
    int cancelResult_ = -1;
    int helpContext_ = 0;
    bool gradient_ = false;
};

// Builds a message dialog without showing it; the caller owns it.
TMessageForm* CreateMsgDialog(const QString& msg, std::uint8_t kind, TMsgDlgButtons buttons, std::uint8_t language);

// Shows a message dialog modally, centred on the screen; returns the result of
// the button pressed.
int MsgDlg(const QString& msg, std::uint8_t kind, TMsgDlgButtons buttons, int helpCtx);
int MsgDlg(const QString& msg, std::uint8_t kind, TMsgDlgButtons buttons, int helpCtx, std::uint8_t language);
// As MsgDlg; a non-negative x or y replaces the centred left or top edge.
int MsgDlgPos(const QString& msg, std::uint8_t kind, TMsgDlgButtons buttons, int helpCtx, int x, int y,
              std::uint8_t language);
// The error box with the one button OK.
int MsgError(const QString& msg);

// Once the program closes on a signal nobody is there to answer: while dialogs
// are refused, MsgDlg and MsgDlgPos show nothing and return at once what Esc
// would give (Cancel, else No, else OK; Cancel when Esc does nothing), and
// MsgInputQuery returns false with Cancel. A command that asks in a loop thus
// ends its loop without another question. UI thread only.
void RefuseDialogs(bool refuse);

// The one-line input dialog preset with `value`. Stores the result in
// `modalResult`; true, with `value` set to the typed text, only on OK.
bool MsgInputQuery(const QString& caption, const QString& prompt, QString& value, int& modalResult,
                   std::uint8_t language);
// Same, with `value` first set to `defaultText`; the application's form.
bool MsgInputQuery(const QString& caption, const QString& prompt, const QString& defaultText, QString& value,
                   int& modalResult, std::uint8_t language);
bool MsgInputQuery(const QString& caption, const QString& prompt, const QString& defaultText, QString& value,
                   int& modalResult);

// Paints a gradient over colours[0..highIndex] in bands across the width
// (vertical lines) or down the height. Throws std::invalid_argument with
// "Please specify at least two colors" when highIndex < 1.
void FillGradientBands(QPainter& painter, const QRect& rect, bool acrossWidth, int highIndex,
                       const std::vector<QColor>& colours);

// Dialog units: the average width of "A".."Z","a".."z" and their height.
QSize GetAveCharSize(const QFontMetrics& fm);

}  // namespace zv
