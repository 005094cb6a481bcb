// The main window's commands on terminals and on the ACS database outside the
// two settings groups: the tool bar over the grid, the grid's pop-up menu,
// adding a terminal by address, removing the service information from the
// database, the photo folder, the Bolid code buttons and the service group.
//
// Commands act on the ticked rows or on the selected row with the window's
// terminal client. Their dialogs belong to the UI thread; their requests and
// database calls go out from a thread of their own while the window stays
// live, and each handler returns when its work has ended. Once the window has
// stopped the batches (closing), a command ends after the request under way.
// The one background task (the callback addresses of a newly added terminal)
// has a client of its own. The window's buttons, actions and menu items are
// bound to the handlers below.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>


namespace zv {

class TForm2;
class TShellHost;
class TZvFaceDriver;

class TTerminalCommands : public QObject {
    Q_OBJECT
public:
    explicit TTerminalCommands(TShellHost& host, QObject* parent = nullptr);
    ~TTerminalCommands() override;

    TForm2& Form2();

    // ---- tool bar ----
    void BtChackAllClick();
    void BtUnChackAllClick();
    void BtSyncDriverClick();
    void BtUpdateDriverClick();
    void BtDelDriverClick();
    void BtInfoDriverClick();
    void BtClearDriverClick();
    void BtRestartDriverClick();
    void BtClearCongDriverClick();
    void BtSetTimeDriverClick();
    void RzToolButton6Click();
    void RzToolButton11Click();

    // ---- pop-up menu (selected row) ----
    void N1Click();
    void WEB1Click();
    void N2Click();
    void RS2321Click();
    void Wiegand1Click();
    void WEB2Click();
    // Writes the whole grid as an HTML table to "Log.html" in the program's
    // folder; false when the file could not be written.
    bool N3Click();

    // ---- side bar ----
    void BtAddFaceClick();       // "Добавить терм. по IP"
    void BtDellInfoFromBdClick();  // "Удалить инф. из БД"
    void RzBitBtn2Click();       // photo folder
    void RzBitBtn10Click();      // "Сформ. доп. код"
    void RzBitBtn12Click();      // "Сформ. доп. карту"
    void RzBitBtn13Click();      // "Норм. базу в 3Б"
    void RzBitBtn14Click();      // "Полный сброс"
    void RzBitBtn1Click();       // "Удалить логотип"

    // The address last typed into the add-terminal prompt.
    const QString& findip() const { return findip_; }
    // The grid as the HTML page "Сохранить лог" writes.
    QString GridHtml() const;
    // The error-log line of a terminal whose refill did not commit.
    static QString OwedText(const QString& ip);
    // What "Синхронизировать" says when the database does not answer (`ip`
    // empty: before any terminal was asked about).
    static QString NotWipedText(const QString& ip);

private:
    // The selected data row, -1 when none.
    int SelectedRow() const;
    // The window is closing: no further request is sent.
    bool Stopping() const;
    // Points the window's client at `ip` with the current terminal password.
    void SetTarget(const QString& ip);
    // One pass of operation `op` over the ticked terminals.
    bool Batch(std::uint8_t op, bool confClear = false);
    // Asks `question + ip + " ?"` for each ticked row from the top and runs
    // `act` on the rows answered Yes; an `act` that returns false ends the loop.
    template <class Act>
    void ForEachConfirmedRow(const QString& question, Act act);
    // "Синхронизировать" refused: the database does not answer. `ip` empty:
    // none of the ticked terminals.
    void SayNotWiped(const QString& ip);
    // Fetches JSON from the selected terminal and shows it indented in the viewer.
    void ShowJson(const std::function<bool(TZvFaceDriver&, QString&)>& fetch);
    void SendCode(quint8 kind);
    void BolidSequence(int code, const QString& paneLine);

    TShellHost& host_;
    QPointer<TForm2> form2_;  // a child of the window, which may go first
    QString findip_;
};

}  // namespace zv
