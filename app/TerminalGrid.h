// The terminal grid of the main window: one row per terminal with a check box,
// name, IP, counts, firmware version, serial number and a state text; and the
// batch runner that runs one terminal operation over all or the ticked rows.
//
// Rows are found by the text of their IP cell. Row indices are 0-based terminal
// rows (the titles live in the header, not in a row).
//
// Threads: UpdateGridRow and SetProgress may be called from any thread (they
// post to the grid's thread); everything else belongs to the UI thread.
#pragma once

#include "BatchRunner.h"
#include "ZfFaceIntegrationDriverType.h"
#include "ZvFaceDriver.h"

#include <QList>
#include <QPointer>
#include <QTableWidget>

#include <atomic>
#include <cstdint>

class QProgressBar;
class QThread;

namespace zv {

// Column indices of the grid.
struct TGridCols {
    std::uint8_t checkbox = 0;
    std::uint8_t ip = 2;
    std::uint8_t faceCount = 3;
    std::uint8_t personCount = 4;
    std::uint8_t version = 5;
    std::uint8_t deviceKey = 6;
    std::uint8_t info = 7;
    std::uint8_t name = 1;
};

// One step of a background batch: an operation and whether "no terminal
// selected" stays unsaid.
struct TBatchStep {
    std::uint8_t op;
    bool quiet;
};

class TTerminalGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TTerminalGrid(QWidget* parent = nullptr);
    ~TTerminalGrid() override;

    TGridCols GridCols;

    // Empties the grid and sets its columns, titles and widths.
    void InitGrid();
    // Updates the row of info.ip (blanks only: nothing). reinit: InitGrid
    // first; add: a missing row is added at the end (clearing every tick).
    void UpdateGridRow(const TDriverInfo& info, bool reinit, bool add);
    // A row for each line of a terminal list ("IP=Name") that has none, with
    // `state` in its state column; the number of lines.
    int AddListed(const QStringList& lines, const QString& state);
    // The rows as the lines of a terminal list.
    QStringList ListedLines() const;
    // Writes info into `row`; empty fields leave their cells as they are.
    // withCheckBoxes: every row gets an unticked check box.
    void SetGridRow(int row, const TDriverInfo& info, bool withCheckBoxes);

    int TerminalCount() const { return rowCount(); }
    QString RowIp(int row) const;
    QString RowName(int row) const;
    QString CellText(int row, int col) const;
    bool IsRowChecked(int row) const;
    void SetRowChecked(int row, bool checked);
    // Every row with its IP and tick, as a batch sees it.
    QList<TBatchRow> BatchRows() const;

    // Edit mode: names can be edited cell by cell; otherwise whole rows are
    // selected and nothing is edited.
    void SetEditMode(bool on);
    bool EditMode() const { return editMode_; }

    // The progress pane of the status bar (may be null).
    void AttachProgress(QProgressBar* bar);
    // total > 0 sets the parts, done >= 0 the parts done; total 0 empties the
    // bar (idle) whatever done says.
    void SetProgress(int done, int total);

    // Runs `op` with `client` over every row (all) or the ticked ones and
    // returns when the batch has ended. The requests go out from a thread of
    // the batch's own, which has `client` to itself meanwhile; this thread
    // goes on handling its events, so rows and progress show each terminal's
    // answer as it comes. Without a row: False. Nothing ticked: False and the
    // error box "Не выбран ни один терминал", except for operations 23 and 25
    // and quiet calls, which give True. A second batch while one runs here,
    // and any batch once StopBatches was called, is refused (False, no box).
    bool RunDriverCommand(TZvFaceDriver& client, std::uint8_t op, bool all, bool quiet,
                          const TBatchSettings& settings);

    // Runs the steps in order on a thread of their own, with a client of its
    // own (time-out timeoutMs, errors to onError) and a copy of the rows; a
    // step that returns False ends the task.
    void StartBackgroundCommands(QList<TBatchStep> steps, bool all, const TBatchSettings& settings,
                                 TFdOnErrorProc onError, int timeoutMs = 8000);
    // Same over the given rows instead of the grid's.
    void StartBackgroundCommands(QList<TBatchStep> steps, QList<TBatchRow> rows, bool all,
                                 const TBatchSettings& settings, TFdOnErrorProc onError, int timeoutMs = 8000);
    // Shows `name` in the row of `ip` without reporting it as an edit.
    void SetRowName(const QString& ip, const QString& name);
    // Waits until every background task has ended.
    void WaitForBackground();
    // Every batch, here or in the background, ends once the request it has
    // under way is answered or timed out; no batch starts any more (closing).
    void StopBatches();
    bool BatchesStopped() const { return stop_; }

    // A batch (here or in the background) is running: commands, the settings
    // buttons and closing should wait for BatchRunningChanged(false).
    bool IsBatchRunning() const { return running_ > 0 || !background_.isEmpty(); }

signals:
    void BatchRunningChanged(bool running);
    // The user finished editing a terminal's name (edit mode).
    void NameEdited(const TDriver& driver);

private:
    void CellChanged(QTableWidgetItem* item);
    void SetCell(int row, int col, const QString& text);
    void ApplyEditFlags(int row);
    void JoinBackground();
    void BatchBegins();
    void BatchEnds();
    // "Не выбран ни один терминал" unless the call is quiet or is 23 or 25.
    bool NothingProcessed(std::uint8_t op, bool quiet);

    bool editMode_ = false;
    bool updating_ = false;
    int running_ = 0;
    std::atomic_bool stop_{false};
    QList<QThread*> background_;
    QPointer<QProgressBar> progress_;
};

}  // namespace zv
