/*
 * Keeps the main window's terminal grid, whose rows are found by the text of their IP cell and
 * filled from TDriverInfo records, with a check-box column and a name column that is editable only
 * in edit mode. Batches run through TBatchRunner in one of two ways: RunDriverCommand waits while
 * the runner works through RunOffUi, and StartBackgroundCommands starts a QThread with its own
 * client. In both cases the runner's callbacks post row and progress updates back to the grid's
 * thread. running_ counts the waiting batches and background_ holds the live threads, and together
 * they decide when BatchRunningChanged fires. stop_ is atomic because the batch threads read it.
 */
#include "TerminalGrid.h"

#include "ApplyConnect.h"
#include "MessDlgs.h"
#include "RunOffUi.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QThread>

#include <array>
#include <memory>
#include <utility>

namespace zv {

namespace {

// title is UTF-8 text for the header, and width goes straight to setColumnWidth.
struct ColumnDef {
    const char* title;
    int width;
};

// In column order: check box, name, IP, counts, version, serial number, state.
const std::array<ColumnDef, 8> kColumns{{
    {"", 30},
    {"Имя", 180},
    {"IP", 90},
    {"Фото", 50},
    {"Персон", 60},
    {"Версия", 80},
    {"Серийный номер", 120},
    {"Состояние", 180},
}};

// UpdateGridRow, SetProgress and NothingProcessed use this to decide whether to run at once or to
// post themselves as a queued call to the grid's thread.
bool OnThreadOf(const QObject* o) {
    return QThread::currentThread() == o->thread();
}

// The name editor takes no more than the terminal table keeps.
class TNameEditDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Only a QLineEdit editor gets the length cap; any other editor is returned unchanged.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setMaxLength(kDriverNameMaxLength);
        return editor;
    }
};

}  // namespace

TTerminalGrid::TTerminalGrid(QWidget* parent) : QTableWidget(parent) {
    setShowGrid(true);
    verticalHeader()->hide();
    SetEditMode(false);
    connect(this, &QTableWidget::itemChanged, this, &TTerminalGrid::CellChanged);
    InitGrid();
    // Set after InitGrid, which assigns GridCols, so the delegate lands on the name column it
    // chose.
    setItemDelegateForColumn(GridCols.name, new TNameEditDelegate(this));
}

TTerminalGrid::~TTerminalGrid() {
    // Background threads capture this and post to it, so each must end before the grid is
    // destroyed.
    JoinBackground();
}

void TTerminalGrid::InitGrid() {
    // Keeps clear() and the column setup from emitting itemChanged into CellChanged.
    const QSignalBlocker quiet(this);
    clear();
    setRowCount(0);
    // Positional, in field order (checkbox, ip, faceCount, personCount, version, deviceKey, info,
    // name): the name is column 1 and the IP is column 2, matching kColumns.
    GridCols = TGridCols{0, 2, 3, 4, 5, 6, 7, 1};
    setColumnCount(static_cast<int>(kColumns.size()));
    QStringList titles;
    for (const ColumnDef& c : kColumns)
        titles << QString::fromUtf8(c.title);
    setHorizontalHeaderLabels(titles);
    for (int c = 0; c < columnCount(); ++c)
        setColumnWidth(c, kColumns[c].width);
}

QString TTerminalGrid::CellText(int row, int col) const {
    const QTableWidgetItem* it = item(row, col);
    // A cell that never got an item reads as empty, so a row without an IP cell matches no IP in a
    // lookup.
    return it ? it->text() : QString();
}

QString TTerminalGrid::RowIp(int row) const {
    return CellText(row, GridCols.ip);
}

QString TTerminalGrid::RowName(int row) const {
    return CellText(row, GridCols.name);
}

bool TTerminalGrid::IsRowChecked(int row) const {
    const QTableWidgetItem* it = item(row, GridCols.checkbox);
    // A row whose check-box item is missing counts as unticked.
    return it && it->checkState() == Qt::Checked;
}

void TTerminalGrid::SetRowChecked(int row, bool checked) {
    if (QTableWidgetItem* it = item(row, GridCols.checkbox))
        it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Each row's tick travels with its IP, so the batch works from this copy and not from the live
// grid.
QList<TBatchRow> TTerminalGrid::BatchRows() const {
    QList<TBatchRow> rows;
    for (int r = 0; r < rowCount(); ++r)
        rows.append({RowIp(r), IsRowChecked(r)});
    return rows;
}

// The item is created on first write. Setting its text can emit itemChanged, which CellChanged
// lets through only when updating_ is clear.
void TTerminalGrid::SetCell(int row, int col, const QString& text) {
    QTableWidgetItem* it = item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        setItem(row, col, it);
    }
    it->setText(text);
}

void TTerminalGrid::ApplyEditFlags(int row) {
    for (int c = 0; c < columnCount(); ++c) {
        QTableWidgetItem* it = item(row, c);
        // The check-box column keeps the user-checkable flags SetGridRow gave it. Cells without an
        // item are skipped, so a cell created later needs another call.
        if (!it || c == GridCols.checkbox)
            continue;
        // Only the name is kept anywhere (the ACS terminal table); the IP
        // identifies the row and the rest comes from the terminal.
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (editMode_ && c == GridCols.name)
            f |= Qt::ItemIsEditable;
        it->setFlags(f);
    }
}

void TTerminalGrid::SetGridRow(int row, const TDriverInfo& info, bool withCheckBoxes) {
    if (row < 0 || row >= rowCount())
        return;
    // updating_ is saved and restored rather than cleared, so a call made while another update is
    // under way leaves it set.
    const bool wasUpdating = updating_;
    updating_ = true;
    setUpdatesEnabled(false);
    // Replaces every row's check-box item, so adding one row unticks the whole grid.
    if (withCheckBoxes)
        for (int r = 0; r < rowCount(); ++r) {
            auto* box = new QTableWidgetItem;
            box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            box->setCheckState(Qt::Unchecked);
            setItem(r, GridCols.checkbox, box);
        }
    SetCell(row, GridCols.ip, info.ip);
    // The IP is always written; other fields are written only when non-empty. An answer carrying
    // only a state text therefore keeps the name and counts already shown.
    const std::pair<int, const QString*> fields[] = {
        {GridCols.name, &info.contrname},       {GridCols.faceCount, &info.faceCount},
        {GridCols.personCount, &info.personCount}, {GridCols.version, &info.version},
        {GridCols.deviceKey, &info.deviceKey},  {GridCols.info, &info.info},
    };
    for (const auto& [col, text] : fields)
        if (!text->isEmpty())
            SetCell(row, col, *text);
    ApplyEditFlags(row);
    setUpdatesEnabled(true);
    viewport()->update();
    updating_ = wasUpdating;
}

void TTerminalGrid::UpdateGridRow(const TDriverInfo& info, bool reinit, bool add) {
    // From another thread, info is captured by value and the call re-enters on the grid's thread.
    if (!OnThreadOf(this)) {
        QMetaObject::invokeMethod(
            this, [this, info, reinit, add] { UpdateGridRow(info, reinit, add); }, Qt::QueuedConnection);
        return;
    }
    if (info.ip.trimmed().isEmpty())
        return;
    if (reinit)
        InitGrid();
    // For example, info for an IP with add false and no matching row changes nothing.
    for (int r = 0; r < rowCount(); ++r)
        if (RowIp(r) == info.ip) {
            SetGridRow(r, info, false);
            return;
        }
    if (add) {
        // Signals stay blocked while the new row's items are created, so filling them is not
        // reported as name edits.
        const QSignalBlocker quiet(this);
        insertRow(rowCount());
        SetGridRow(rowCount() - 1, info, true);
    }
}

// Returns the number of lines, not the number of rows added: a line whose IP is already shown only
// updates that row, and one with a blank IP adds nothing.
int TTerminalGrid::AddListed(const QStringList& lines, const QString& state) {
    for (const QString& line : lines) {
        const TDriver d = DriverFromLine(line);
        TDriverInfo info;
        info.ip = d.Ip;
        info.contrname = d.Name;
        info.info = state;
        UpdateGridRow(info, false, true);
    }
    return int(lines.size());
}

QStringList TTerminalGrid::ListedLines() const {
    QStringList lines;
    for (int r = 0; r < rowCount(); ++r)
        lines << RowIp(r) + u'=' + RowName(r);
    return lines;
}

// Edit mode selects single cells and opens the editor on double-click or on any key. Otherwise
// whole rows are selected and nothing opens. The flags are then reapplied to every row with
// signals blocked.
void TTerminalGrid::SetEditMode(bool on) {
    editMode_ = on;
    if (on) {
        setSelectionBehavior(QAbstractItemView::SelectItems);
        setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
    } else {
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
    }
    const QSignalBlocker quiet(this);
    for (int r = 0; r < rowCount(); ++r)
        ApplyEditFlags(r);
}

void TTerminalGrid::SetRowName(const QString& ip, const QString& name) {
    for (int r = 0; r < rowCount(); ++r)
        if (RowIp(r) == ip) {
            // Every row carrying that IP is updated, with updating_ set so CellChanged emits no
            // NameEdited.
            const bool wasUpdating = std::exchange(updating_, true);
            SetCell(r, GridCols.name, name);
            ApplyEditFlags(r);
            updating_ = wasUpdating;
        }
}

void TTerminalGrid::CellChanged(QTableWidgetItem* it) {
    // Only user edits of the name column in edit mode are reported.
    if (updating_ || !editMode_ || it->column() != GridCols.name)
        return;
    emit NameEdited(TDriver{RowIp(it->row()), it->text()});
}

void TTerminalGrid::AttachProgress(QProgressBar* bar) {
    progress_ = bar;
}

void TTerminalGrid::SetProgress(int done, int total) {
    // For example, (3, 10) sets the maximum to 10 and the value to 3, (-1, 10) sets only the
    // maximum, and (5, -1) sets only the value.
    if (!OnThreadOf(this)) {
        QMetaObject::invokeMethod(this, [this, done, total] { SetProgress(done, total); }, Qt::QueuedConnection);
        return;
    }
    if (!progress_)
        return;
    if (total == 0) {
        // Idle: empty. A range of 0 to 0 would draw the busy animation for good.
        progress_->setRange(0, 1);
        progress_->reset();
        return;
    }
    if (total > 0)
        progress_->setMaximum(total);
    if (done >= 0)
        progress_->setValue(done);
}

void TTerminalGrid::BatchBegins() {
    // was also counts background threads, so nothing is emitted when a background task is already
    // running.
    const bool was = IsBatchRunning();
    ++running_;
    if (!was)
        emit BatchRunningChanged(true);
}

void TTerminalGrid::BatchEnds() {
    // false is emitted only once neither a waiting batch nor a background thread remains.
    --running_;
    if (!IsBatchRunning())
        emit BatchRunningChanged(false);
}

bool TTerminalGrid::NothingProcessed(std::uint8_t op, bool quiet) {
    // Operations 23 and 25, or quiet calls, return true silently. Otherwise the box is shown on
    // the grid's thread, posted there when the call comes from a batch thread.
    if (op == 23 || op == 25 || quiet)
        return true;
    const QString text = QStringLiteral("Не выбран ни один терминал");
    if (OnThreadOf(this))
        MsgError(text);
    else
        QMetaObject::invokeMethod(this, [text] { MsgError(text); }, Qt::QueuedConnection);
    return false;
}

bool TTerminalGrid::RunDriverCommand(TZvFaceDriver& client, std::uint8_t op, bool all, bool quiet,
                                     const TBatchSettings& settings) {
    // Events run while the batch does; a click there must not start a second
    // batch on the same client.
    if (running_ > 0 || stop_)
        return false;
    const QList<TBatchRow> rows = BatchRows();
    if (rows.isEmpty())
        return false;
    BatchBegins();
    TBatchRunner runner(client, settings);
    // Called on the batch's thread: both post to this one.
    runner.OnRowUpdate = [this](const TDriverInfo& info) { UpdateGridRow(info, false, false); };
    runner.OnProgress = [this](int done, int total) { SetProgress(done, total); };
    runner.Stopped = [this] { return stop_.load(); };
    bool processed = false;
    try {
        RunOffUi([&] { processed = runner.Run(op, rows, all); });
    } catch (...) {
        BatchEnds();
        throw;
    }
    // What the batch posted last is shown before it counts as ended.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // The queued UpdateGridRow and SetProgress calls arrive as MetaCall events, which is why only
    // that type is flushed.
    BatchEnds();
    if (processed)
        return true;
    // After StopBatches, false comes without a box. For example, op 23 with nothing ticked returns
    // true.
    return !stop_ && NothingProcessed(op, quiet);
}

void TTerminalGrid::StartBackgroundCommands(QList<TBatchStep> steps, bool all, const TBatchSettings& settings,
                                            TFdOnErrorProc onError, int timeoutMs) {
    StartBackgroundCommands(std::move(steps), BatchRows(), all, settings, std::move(onError), timeoutMs);
}

void TTerminalGrid::StartBackgroundCommands(QList<TBatchStep> steps, QList<TBatchRow> rows, bool all,
                                            const TBatchSettings& settings, TFdOnErrorProc onError,
                                            int timeoutMs) {
    if (stop_)
        return;
    // steps, rows and settings are copied into the thread. Only this is shared, for stop_ and for
    // posting, and the client is built on the thread itself.
    QThread* task = QThread::create([this, steps, all, settings, onError, timeoutMs, rows] {
        TZvFaceDriver client(timeoutMs);
        client.SetOnError(onError);
        client.SetStopCheck([this] { return stop_.load(); });
        TBatchRunner runner(client, settings);
        runner.OnRowUpdate = [this](const TDriverInfo& info) { UpdateGridRow(info, false, false); };
        runner.OnProgress = [this](int done, int total) { SetProgress(done, total); };
        runner.Stopped = [this] { return stop_.load(); };
        for (const TBatchStep& step : steps) {
            const bool processed = runner.Run(step.op, rows, all);
            if (stop_)
                break;
            // A step that processed nothing ends the task when there are no rows, or when
            // NothingProcessed shows its box. Quiet steps and operations 23 and 25 let the next
            // step run.
            if (!processed && (rows.isEmpty() || !NothingProcessed(step.op, step.quiet)))
                break;
        }
    });
    // Read before the append, so the signal fires only when this task is the first batch.
    const bool wasRunning = IsBatchRunning();
    background_.append(task);
    // Runs on the grid's thread. removeOne fails for a task that JoinBackground has already joined
    // and deleted, so it is not deleted twice.
    connect(task, &QThread::finished, this, [this, task] {
        if (background_.removeOne(task)) {
            task->deleteLater();
            if (!IsBatchRunning())
                emit BatchRunningChanged(false);
        }
    });
    if (!wasRunning)
        emit BatchRunningChanged(true);
    task->start();
}

void TTerminalGrid::JoinBackground() {
    // Blocks the calling thread until each task returns; the finished handlers that are still
    // queued then find nothing to remove.
    for (QThread* task : background_)
        task->wait();
    qDeleteAll(background_);
    background_.clear();
}

void TTerminalGrid::StopBatches() {
    // Only raises the flag; runners and background clients poll it between requests.
    stop_ = true;
}

void TTerminalGrid::WaitForBackground() {
    const bool had = !background_.isEmpty();
    JoinBackground();
    // Emitted here because the finished handlers no longer find their tasks and stay silent.
    if (had && running_ == 0)
        emit BatchRunningChanged(false);
}

}  // namespace zv
