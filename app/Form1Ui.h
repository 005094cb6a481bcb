// The widgets of the main window, by their component names, and the layout
// that places them: the tool bar above the terminal grid, the side bar with
// its groups (the settings controls among them), the two log panes, the
// status bar with its indicators, progress and clock, the grid's pop-up menu
// and the tray icon. Building them binds no behaviour: the window and the
// command handlers connect what they serve.
#pragma once

#include <QLabel>
#include <QString>

class QAction;
class QGroupBox;
class QMainWindow;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QLineEdit;
class QSystemTrayIcon;
class QTimer;
class QToolBar;

namespace zv {

class TSettingsControls;
class TTerminalGrid;

// A status-bar indicator: a caption and a lamp that is lit while enabled.
class TGlyphStatus : public QLabel {
    Q_OBJECT
public:
    TGlyphStatus(const QString& caption, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// The status-bar clock; reports a double click.
class TClockStatus : public QLabel {
    Q_OBJECT
public:
    explicit TClockStatus(QWidget* parent = nullptr);

signals:
    void DoubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void Tick();
    QTimer* timer_;
};

struct TForm1Ui {
    // Creates every widget as a child of `window` and lays it out; the
    // settings controls are placed into the side-bar groups.
    void Setup(QMainWindow* window, TSettingsControls& c);

    // ---- tool bar ----
    QToolBar* RzToolbar1 = nullptr;
    QAction* BtChackAll = nullptr;       // "Выбрать все"
    QAction* BtUnChackAll = nullptr;     // "Отменить выбор"
    QAction* BtSyncDriver = nullptr;     // "Синхронизировать"
    QAction* BtUpdateDriver = nullptr;   // "Обновить"
    QAction* BtDelDriver = nullptr;      // "Удалить"
    QAction* BtInfoDriver = nullptr;     // "Информ."
    QAction* BtClearDriver = nullptr;    // "Очистить"
    QAction* BtRestartDriver = nullptr;  // "Перезагр."
    QAction* BtClearCongDriver = nullptr;  // "Сбросить конф."
    QAction* BtSetTimeDriver = nullptr;  // "Задать время"
    QAction* RzToolButton6 = nullptr;    // "Фото норм." (local kind only)
    QAction* RzToolButton11 = nullptr;   // "Фото трев." (local kind only)

    // ---- grid and its pop-up menu ----
    TTerminalGrid* AdvStringGrid1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;        // "Запросить конфиг."
    QAction* WEB1 = nullptr;      // "Запросить CallBacks"
    QAction* N2 = nullptr;        // "Отправить команду реле"
    QAction* RS2321 = nullptr;    // "Отправить код в RS232"
    QAction* Wiegand1 = nullptr;  // "Отправить код в Wiegand"
    QAction* WEB2 = nullptr;      // "Открыть WEB интерфейс"
    QAction* N3 = nullptr;        // "Сохранить лог"

    // ---- log panes ----
    QPlainTextEdit* Memo1 = nullptr;  // process log
    QPlainTextEdit* Memo2 = nullptr;  // error log

    // ---- side-bar groups ----
    QGroupBox* GrpMain = nullptr;         // "Основные настройки"
    QGroupBox* GrpTerminal = nullptr;     // "Основные настройки терминала"
    QGroupBox* GrpTemperature = nullptr;  // "Параметры определения темп. и маски"
    QGroupBox* GrpIntegration = nullptr;  // "Расширенные настройки интеграции"
    QGroupBox* GrpService = nullptr;      // "Сервисные функции" (hidden at start)
    QGroupBox* GrpNetwork = nullptr;      // "Изм. сетевых настроек и пароля" (always hidden)

    // "Основные настройки"
    QPushButton* RzBitBtn2 = nullptr;         // photo folder selection, beside Edit6
    QPushButton* BtSaveSett = nullptr;        // "Сохр. настр."
    QPushButton* BtEditSett = nullptr;        // "Изм. настр."
    QPushButton* BtAddFace = nullptr;         // "Добавить терм. по IP"
    QPushButton* BtDellInfoFromBd = nullptr;  // "Удалить инф. из БД"
    // "Основные настройки терминала"
    QPushButton* RzBitBtn6 = nullptr;  // "Задать"
    // "Параметры определения темп. и маски"
    QPushButton* RzBitBtn5 = nullptr;   // "Задать"
    QPushButton* RzBitBtn11 = nullptr;  // "Расшир. настройки"
    // "Расширенные настройки интеграции"
    QPushButton* RzBitBtn10 = nullptr;  // "Сформ. доп. код"
    QPushButton* RzBitBtn12 = nullptr;  // "Сформ. доп. карту"
    QPushButton* RzBitBtn13 = nullptr;  // "Норм. базу в 3Б"
    // "Сервисные функции"
    QPushButton* RzBitBtn14 = nullptr;  // "Полный сброс"
    QPushButton* RzBitBtn1 = nullptr;   // "Удалить логотип"
    // "Изм. сетевых настроек и пароля"
    QLineEdit* EdNewIp = nullptr;
    QLineEdit* EdNewMask = nullptr;
    QLineEdit* EdNewGateway = nullptr;
    QPushButton* RzBitBtn3 = nullptr;  // "Задать"
    QLineEdit* Edit4 = nullptr;        // new terminal password
    QPushButton* RzBitBtn4 = nullptr;  // "Задать для всех"

    // ---- status bar ----
    TGlyphStatus* RzGlyphStatus1 = nullptr;  // "Обработка изменений:"
    TGlyphStatus* RzGlyphStatus2 = nullptr;  // "База данных:"
    TGlyphStatus* RzGlyphStatus3 = nullptr;  // "Логи:"
    QProgressBar* RzProgressStatus1 = nullptr;
    TClockStatus* RzClockStatus1 = nullptr;

    // ---- tray ----
    QSystemTrayIcon* RzTrayIcon1 = nullptr;
};

}  // namespace zv
