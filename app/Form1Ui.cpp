/*
 * Builds the main window's widgets and lays them out, but connects none of their behaviour except
 * the grid's pop-up menu. The file-local helpers create a widget, set its object name and
 * translate its UTF-8 text. Two small labels serve the status bar: TGlyphStatus paints a round
 * lamp left of its caption, and TClockStatus shows the time, refreshed each second, and emits a
 * signal on a double click. TForm1Ui::Setup fills the tool bar, the scrollable side bar of six
 * groups (the settings controls are placed into them), a vertical splitter holding the grid and
 * two log panes, the status bar and the tray icon.
 */
#include "Form1Ui.h"

#include "SettingsControls.h"
#include "TerminalGrid.h"

#include <QAction>
#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace zv {

namespace {

constexpr int kLamp = 10;  // lamp diameter, pixels

QString Utf8(const char* s) {
    return QString::fromUtf8(s);
}

template <class W>
W* Named(W* w, const char* name) {
    // Sets the name and hands the same pointer back, so a widget is created, named and stored in
    // one expression.
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QAction* Action(QObject* parent, const char* name, const char* text) {
    return Named(new QAction(Utf8(text), parent), name);
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
    return Named(new QPushButton(Utf8(text), parent), name);
}

QGroupBox* Group(QWidget* parent, const char* name, const char* title) {
    return Named(new QGroupBox(Utf8(title), parent), name);
}

// A labelled row; the label is the control's own caption when it has one.
void Row(QFormLayout* form, const TSettingsControls& c, QWidget* w, const char* label = nullptr) {
    // An explicit label wins over the control's own caption; with neither, addRow(w) lets the
    // control span both columns of the form without a label.
    const QString caption = label ? Utf8(label) : c.Caption(w);
    if (caption.isEmpty())
        form->addRow(w);
    else
        form->addRow(caption, w);
}

}  // namespace

// ---- indicators ----

TGlyphStatus::TGlyphStatus(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    // The indent is the lamp's 10 pixels plus 6 of margin, so the caption starts to the right of
    // the lamp that paintEvent draws.
    setIndent(kLamp + 6);
}

QSize TGlyphStatus::sizeHint() const {
    // Widens the label's own hint by the same 16 pixels that the indent takes, so the full caption
    // still fits beside the lamp.
    return QLabel::sizeHint() + QSize(kLamp + 6, 0);
}

QSize TGlyphStatus::minimumSizeHint() const {
    // A status bar may shrink widgets down to their minimum hint; making it equal to sizeHint
    // keeps the lamp and caption from being cut.
    return sizeHint();
}

void TGlyphStatus::paintEvent(QPaintEvent* e) {
    // The label paints its text first; the lamp is drawn afterwards inside the indented strip,
    // where no text lies.
    QLabel::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::darkGray);
    p.setBrush(isEnabled() ? QColor(0, 190, 0) : QColor(170, 170, 170));
    // The lamp is centred vertically: in a label 20 pixels high its top is (20 - 10) / 2 = 5, and
    // it is 2 pixels from the left edge. It is green while the label is enabled and grey while
    // disabled.
    p.drawEllipse(QRect(2, (height() - kLamp) / 2, kLamp, kLamp));
}

TClockStatus::TClockStatus(QWidget* parent) : QLabel(parent), timer_(new QTimer(this)) {
    connect(timer_, &QTimer::timeout, this, &TClockStatus::Tick);
    // The timer is a child of the label, so it stops and is destroyed together with the clock.
    timer_->start(1000);
    // Without this call the label would stay empty until the first timeout, a second after
    // construction.
    Tick();
}

void TClockStatus::Tick() {
    setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

void TClockStatus::mouseDoubleClickEvent(QMouseEvent* e) {
    QLabel::mouseDoubleClickEvent(e);
    emit DoubleClicked();
}

// ---- layout ----

void TForm1Ui::Setup(QMainWindow* w, TSettingsControls& c) {
    // Tool bar, with grooves after the second, fifth and tenth button.
    RzToolbar1 = Named(new QToolBar(w), "RzToolbar1");
    // The bar cannot be dragged away, and its buttons show their text only, without icons.
    RzToolbar1->setMovable(false);
    RzToolbar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    w->addToolBar(Qt::TopToolBarArea, RzToolbar1);
    BtChackAll = Action(w, "BtChackAll", "Выбрать все");
    BtUnChackAll = Action(w, "BtUnChackAll", "Отменить выбор");
    BtSyncDriver = Action(w, "BtSyncDriver", "Синхронизировать");
    BtUpdateDriver = Action(w, "BtUpdateDriver", "Обновить");
    BtDelDriver = Action(w, "BtDelDriver", "Удалить");
    BtInfoDriver = Action(w, "BtInfoDriver", "Информ.");
    BtClearDriver = Action(w, "BtClearDriver", "Очистить");
    BtRestartDriver = Action(w, "BtRestartDriver", "Перезагр.");
    BtClearCongDriver = Action(w, "BtClearCongDriver", "Сбросить конф.");
    BtSetTimeDriver = Action(w, "BtSetTimeDriver", "Задать время");
    RzToolButton6 = Action(w, "RzToolButton6", "Фото норм.");
    RzToolButton11 = Action(w, "RzToolButton11", "Фото трев.");
    RzToolbar1->addActions({BtChackAll, BtUnChackAll});
    RzToolbar1->addSeparator();
    RzToolbar1->addActions({BtSyncDriver, BtUpdateDriver, BtDelDriver});
    RzToolbar1->addSeparator();
    RzToolbar1->addActions({BtInfoDriver, BtClearDriver, BtRestartDriver, BtClearCongDriver, BtSetTimeDriver});
    RzToolbar1->addSeparator();
    RzToolbar1->addActions({RzToolButton6, RzToolButton11});
    // These two actions are added to the bar but hidden, so showing them later needs only
    // setVisible(true).
    RzToolButton6->setVisible(false);
    RzToolButton11->setVisible(false);

    // Side bar.
    auto* side = new QWidget;
    // The side widget has no parent yet; setWidget on the scroll area further down takes ownership
    // of it.
    auto* sideLayout = new QVBoxLayout(side);

    GrpMain = Group(side, "GrpMain", "Основные настройки");
    {
        auto* f = new QFormLayout(GrpMain);
        Row(f, c, c.CmbDriverType, "Тип СКУД");
        Row(f, c, c.EdServer, "Сервер");
        Row(f, c, c.EdBd, "База данных");
        Row(f, c, c.EdBdAdd, "Доп. база данных");
        Row(f, c, c.EdBdLogin, "Пользователь");
        Row(f, c, c.EdBdPass, "Пароль");
        Row(f, c, c.EdFacePass, "Пароль терминала");
        Row(f, c, c.CmbLocalIp, "Локальный IP");
        auto* folder = new QWidget(GrpMain);
        auto* folderRow = new QHBoxLayout(folder);
        // Zero margins keep the path edit and its button in line with the other rows of the form.
        folderRow->setContentsMargins(0, 0, 0, 0);
        RzBitBtn2 = Button(folder, "RzBitBtn2", "...");
        // Stretch 1 gives the edit all the spare width, so the "..." button stays at its natural
        // size.
        folderRow->addWidget(c.Edit6, 1);
        folderRow->addWidget(RzBitBtn2);
        f->addRow(Utf8("Каталог"), folder);
        Row(f, c, c.CHbStartHude);
        Row(f, c, c.ChbStartOnWin);
        BtSaveSett = Button(GrpMain, "BtSaveSett", "Сохр. настр.");
        BtEditSett = Button(GrpMain, "BtEditSett", "Изм. настр.");
        BtAddFace = Button(GrpMain, "BtAddFace", "Добавить терм. по IP");
        BtDellInfoFromBd = Button(GrpMain, "BtDellInfoFromBd", "Удалить инф. из БД");
        f->addRow(BtSaveSett);
        f->addRow(BtEditSett);
        f->addRow(BtAddFace);
        f->addRow(BtDellInfoFromBd);
        Row(f, c, c.Edit5);
    }

    GrpTerminal = Group(side, "GrpTerminal", "Основные настройки терминала");
    {
        auto* f = new QFormLayout(GrpTerminal);
        // These rows take their labels from the controls' own captions, in this order from top to
        // bottom.
        for (QWidget* x : std::initializer_list<QWidget*>{
                 c.RzComboBox2, c.AdvSpinEdit2, c.RzComboBox3, c.RzComboBox5, c.AdvSpinEdit3, c.AdvSpinEdit4,
                 c.AdvSpinEdit5, c.AdvSpinEdit6, c.AdvSpinEdit7, c.RzCheckBox2, c.RzCheckBox5, c.RzCheckBox6,
                 c.RzCheckBox4, c.RzCheckBox13, c.RzCheckBox3, c.RzCheckBox16})
            Row(f, c, x);
        Row(f, c, c.AdvEdit2);
        Row(f, c, c.Edit1);
        RzBitBtn6 = Button(GrpTerminal, "RzBitBtn6", "Задать");
        f->addRow(RzBitBtn6);
    }

    GrpTemperature = Group(side, "GrpTemperature", "Параметры определения темп. и маски");
    {
        auto* f = new QFormLayout(GrpTemperature);
        for (QWidget* x : std::initializer_list<QWidget*>{c.RzCheckBox8, c.RzCheckBox7, c.AdvSpinEdit1,
                                                          c.RzCheckBox11, c.RzCheckBox9, c.RzCheckBox10,
                                                          c.RzCheckBox12})
            Row(f, c, x);
        RzBitBtn5 = Button(GrpTemperature, "RzBitBtn5", "Задать");
        RzBitBtn11 = Button(GrpTemperature, "RzBitBtn11", "Расшир. настройки");
        f->addRow(RzBitBtn5);
        f->addRow(RzBitBtn11);
    }

    GrpIntegration = Group(side, "GrpIntegration", "Расширенные настройки интеграции");
    {
        auto* f = new QFormLayout(GrpIntegration);
        Row(f, c, c.RzCheckBox14);
        Row(f, c, c.RzCheckBox15);
        Row(f, c, c.RzCheckBox17);
        RzBitBtn10 = Button(GrpIntegration, "RzBitBtn10", "Сформ. доп. код");
        RzBitBtn12 = Button(GrpIntegration, "RzBitBtn12", "Сформ. доп. карту");
        RzBitBtn13 = Button(GrpIntegration, "RzBitBtn13", "Норм. базу в 3Б");
        f->addRow(RzBitBtn10);
        f->addRow(RzBitBtn12);
        f->addRow(RzBitBtn13);
    }

    GrpService = Group(side, "GrpService", "Сервисные функции");
    {
        auto* f = new QFormLayout(GrpService);
        RzBitBtn14 = Button(GrpService, "RzBitBtn14", "Полный сброс");
        RzBitBtn1 = Button(GrpService, "RzBitBtn1", "Удалить логотип");
        f->addRow(RzBitBtn14);
        f->addRow(RzBitBtn1);
        // Hidden at start; the layout still keeps a place for the group, so showing it needs no
        // further layout work.
        GrpService->setVisible(false);
    }

    GrpNetwork = Group(side, "GrpNetwork", "Изм. сетевых настроек и пароля");
    {
        auto* f = new QFormLayout(GrpNetwork);
        EdNewIp = Named(new QLineEdit(GrpNetwork), "EdNewIp");
        EdNewMask = Named(new QLineEdit(GrpNetwork), "EdNewMask");
        EdNewGateway = Named(new QLineEdit(GrpNetwork), "EdNewGateway");
        RzBitBtn3 = Button(GrpNetwork, "RzBitBtn3", "Задать");
        Edit4 = Named(new QLineEdit(GrpNetwork), "Edit4");
        RzBitBtn4 = Button(GrpNetwork, "RzBitBtn4", "Задать для всех");
        f->addRow(EdNewIp);
        f->addRow(EdNewMask);
        f->addRow(EdNewGateway);
        f->addRow(RzBitBtn3);
        f->addRow(Edit4);
        f->addRow(RzBitBtn4);
        // This group is only ever hidden here; none of the shown code makes it visible.
        GrpNetwork->setVisible(false);
    }

    for (QGroupBox* g : {GrpMain, GrpTerminal, GrpTemperature, GrpIntegration, GrpService, GrpNetwork})
        sideLayout->addWidget(g);
    // The final stretch takes the spare height, so the groups stay packed at the top rather than
    // spreading out.
    sideLayout->addStretch(1);
    auto* sideScroll = Named(new QScrollArea, "RzGroupBar1");
    sideScroll->setWidget(side);
    sideScroll->setWidgetResizable(true);
    sideScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With horizontal scrolling off, the minimum width must hold the side bar's natural width; the
    // extra 24 pixels leave room for the scroll area's frame and vertical scroll bar.
    sideScroll->setMinimumWidth(side->sizeHint().width() + 24);

    // Grid above the two log panes.
    AdvStringGrid1 = Named(new TTerminalGrid, "AdvStringGrid1");
    Memo1 = Named(new QPlainTextEdit, "Memo1");
    Memo2 = Named(new QPlainTextEdit, "Memo2");
    for (QPlainTextEdit* m : {Memo1, Memo2}) {
        m->setReadOnly(true);
        // Read-only and unwrapped, so each log entry stays on a single line however long it is.
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    auto* right = Named(new QSplitter(Qt::Vertical), "RzSplitter2");
    right->addWidget(AdvStringGrid1);
    right->addWidget(Memo1);
    right->addWidget(Memo2);
    // The factors 3:1:1 split the splitter's spare height: 500 extra pixels give the grid about
    // 300 and each log pane about 100.
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 1);
    right->setStretchFactor(2, 1);
    auto* body = Named(new QSplitter(Qt::Horizontal), "RzSplitter1");
    body->addWidget(sideScroll);
    body->addWidget(right);
    // Only the right side has stretch, so when the window widens the side bar keeps its width and
    // the grid and panes grow.
    body->setStretchFactor(1, 1);
    w->setCentralWidget(body);

    PopupMenu1 = Named(new QMenu(AdvStringGrid1), "PopupMenu1");
    N1 = Action(PopupMenu1, "N1", "Запросить конфиг.");
    WEB1 = Action(PopupMenu1, "WEB1", "Запросить CallBacks");
    N2 = Action(PopupMenu1, "N2", "Отправить команду реле");
    RS2321 = Action(PopupMenu1, "RS2321", "Отправить код в RS232");
    Wiegand1 = Action(PopupMenu1, "Wiegand1", "Отправить код в Wiegand");
    WEB2 = Action(PopupMenu1, "WEB2", "Открыть WEB интерфейс");
    N3 = Action(PopupMenu1, "N3", "Сохранить лог");
    PopupMenu1->addActions({N1, WEB1, N2, RS2321, Wiegand1, WEB2, N3});
    AdvStringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The request's position is relative to the grid's viewport, so it is mapped from there to
    // global coordinates. Using the menu as the context object removes the connection if the menu
    // is destroyed.
    QObject::connect(AdvStringGrid1, &QWidget::customContextMenuRequested, PopupMenu1, [this](const QPoint& pos) {
        PopupMenu1->popup(AdvStringGrid1->viewport()->mapToGlobal(pos));
    });

    // Status bar.
    QStatusBar* bar = w->statusBar();
    RzGlyphStatus1 = Named(new TGlyphStatus(Utf8("Обработка изменений:")), "RzGlyphStatus1");
    RzGlyphStatus2 = Named(new TGlyphStatus(Utf8("База данных:")), "RzGlyphStatus2");
    RzGlyphStatus3 = Named(new TGlyphStatus(Utf8("Логи:")), "RzGlyphStatus3");
    RzProgressStatus1 = Named(new QProgressBar, "RzProgressStatus1");
    // The range ends as 0 to 1, and reset() leaves no value shown, so the bar starts empty instead
    // of showing the busy animation that an equal minimum and maximum would give.
    RzProgressStatus1->setRange(0, 0);
    RzProgressStatus1->setMaximum(1);
    RzProgressStatus1->reset();
    RzClockStatus1 = Named(new TClockStatus, "RzClockStatus1");
    for (TGlyphStatus* g : {RzGlyphStatus1, RzGlyphStatus2, RzGlyphStatus3}) {
        // All three lamps start disabled, so they are grey until some code enables them.
        g->setEnabled(false);
        bar->addWidget(g);
    }
    // Stretch 1 lets the progress bar take the free width of the status bar between the lamps and
    // the clock.
    bar->addWidget(RzProgressStatus1, 1);
    // A permanent widget sits at the right end, and temporary status messages never cover it.
    bar->addPermanentWidget(RzClockStatus1);
    AdvStringGrid1->AttachProgress(RzProgressStatus1);

    RzTrayIcon1 = Named(new QSystemTrayIcon(w), "RzTrayIcon1");
    RzTrayIcon1->setIcon(w->style()->standardIcon(QStyle::SP_ComputerIcon));
    // The tool tip copies the window title as it is at this point; a later change of the title
    // does not reach the tray icon.
    RzTrayIcon1->setToolTip(w->windowTitle());
}

}  // namespace zv
