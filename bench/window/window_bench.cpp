// Scale of the window under a long harvest: the log grows by one short entry at a time and the
// list by one complete row at a time, each followed by a scroll to it. Prints the cost of the
// first and the last thousand appends, which stays flat when nothing re-flows the whole log or
// walks all rows, the totals, the cost of painting a screen of rows never painted before (as
// when every page of a harvest is its own frame), a round trip from a worker thread, and the
// peak memory.
//
// Beside the log it runs its peer, a stock QPlainTextEdit of the same size that gets the same
// entries into one paragraph, for fewer entries since its cost grows with the log.
//
// Usage: window_bench [log entries] [rows] [peer entries]
//        (defaults 100000, 200000 and 2000; runs offscreen)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "collect/run_texts.h"
#include "window/list/group_list_view.h"
#include "window/main_window.h"
#include "window/qt_text.h"
#include "window/window_toolkit.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Runs `append(i)` count times on the window thread, letting the event loop turn (layout,
// scrolling, painting) every `turn` appends as it does between a worker's calls.
template <class Append>
void Measure(const char* what, int count, Append append) {
    constexpr int kTurn = 50;
    const int window = std::min(1000, count);
    Clock::duration first{}, last{};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const Clock::time_point before = Clock::now();
        append(i);
        if (i % kTurn == kTurn - 1) QCoreApplication::processEvents();
        const Clock::duration spent = Clock::now() - before;
        if (i < window) first += spent;
        if (i >= count - window) last += spent;
    }
    QCoreApplication::processEvents();
    const double total = Ms(Clock::now() - start);
    std::printf(
        "%-5s %7d appends: first 1000 %8.1f ms, last 1000 %8.1f ms (ratio %.2f), total %9.1f ms, "
        "peak RSS %ld MB\n",
        what, count, Ms(first), Ms(last), Ms(last) / std::max(Ms(first), 1e-6), total, PeakRssMb());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qelvanto;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 200000;
    const int peer_entries = argc > 3 ? std::atoi(argv[3]) : 2000;
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();

    // The entry a run writes for a kept group, at a fixed time of day: "12:34:56:已采集N个" in
    // code page 936, about 20 bytes.
    Measure("log", entries, [&](int i) {
        window.toolkit().EditBoxAppend(
            Control::kLogBox, ConcatText("12:34:56", run_texts::KeptEntryPrefix(), NumberToText(i),
                                         run_texts::KeptEntrySuffix()));
    });

    QPlainTextEdit stock;
    stock.setReadOnly(true);
    stock.document()->setUndoRedoEnabled(false);
    stock.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    stock.resize(160, 88);
    stock.show();
    const QString kept_prefix = ToQString(run_texts::KeptEntryPrefix());
    const QString kept_suffix = ToQString(run_texts::KeptEntrySuffix());
    Measure("peer", peer_entries, [&](int i) {
        const QString entry =
            QStringLiteral("12:34:56") + kept_prefix + QString::number(i) + kept_suffix;
        QTextCursor cursor = stock.textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(entry);
        stock.setTextCursor(cursor);
        stock.ensureCursorVisible();
    });
    stock.hide();

    Measure("list", rows, [&](int i) {
        Toolkit& tk = window.toolkit();
        const int row = tk.ListViewInsertRow(Control::kGroupList);
        tk.ListViewSetCell(Control::kGroupList, row, Column::kId, Text(std::to_string(i + 1)));
        tk.ListViewSetCell(Control::kGroupList, row, Column::kName,
                           "\xb2\xe2\xca\xd4\xc8\xba");  // a group name
        tk.ListViewSetCell(Control::kGroupList, row, Column::kGroupNumber,
                           Text(std::to_string(100000000 + i)));
        tk.ListViewSetCell(Control::kGroupList, row, Column::kMemberCount, "500");
        tk.ListViewEnsureVisible(Control::kGroupList, row);
    });

    // A screen of rows not painted before, page after page from the top, each painted at once.
    {
        GroupListView* list = window.groupList();
        QScrollBar* bar = list->verticalScrollBar();
        const int pages = bar->maximum() / std::max(bar->pageStep(), 1);
        const int frames = std::min(2000, pages);
        const Clock::time_point start = Clock::now();
        for (int frame = 0; frame < frames; ++frame) {
            bar->setValue(frame * bar->pageStep());
            list->viewport()->repaint();
        }
        const double total = Ms(Clock::now() - start);
        std::printf("paint %7d frames of new rows: %.3f ms per frame, total %9.1f ms\n", frames,
                    total / std::max(frames, 1), total);
    }

    // What a collection run pays per operation: a round trip from its worker thread.
    constexpr int kRoundTrips = 20000;
    std::shared_ptr<Toolkit> toolkit = window.SharedToolkit();
    QEventLoop loop;
    double round_trip_us = 0;
    std::thread worker([&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kRoundTrips; ++i) toolkit->ListViewRowCount(Control::kGroupList);
        round_trip_us = Ms(Clock::now() - start) * 1000.0 / kRoundTrips;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    std::printf("round trip from a worker thread: %.1f us per operation (%d operations)\n",
                round_trip_us, kRoundTrips);
    // 去除重复 and 清空列表 on a list of 200,000 rows, half of them repeating a group above.
    {
        constexpr int kDedupeRows = 200000;
        MainWindow::ExportHooks hooks;
        hooks.ask_unexported = [](qint64, UnexportedRowsAction) {
            return UnexportedRowsChoice::kDiscard;
        };
        window.SetExportHooks(std::move(hooks));
        window.ClearRows();
        // In batches, as a run's frames bring them: one vector of every row, freed just before
        // the measurement, would hand its memory back to the system and time page faults.
        constexpr int kBatch = 1000;
        for (int first = 0; first < kDedupeRows; first += kBatch) {
            std::vector<GroupRow> batch;
            batch.reserve(kBatch);
            for (int i = first; i < first + kBatch; ++i) {
                batch.push_back({std::to_string(i + 1), "测试群",
                                 std::to_string(100000000 + i % (kDedupeRows / 2)), "500"});
            }
            window.groupList()->Model().AppendRows(std::move(batch));
        }
        QCoreApplication::processEvents();
        Clock::time_point start = Clock::now();
        window.RemoveDuplicateRows();
        window.groupList()->viewport()->repaint();
        const double dedupe_ms = Ms(Clock::now() - start);
        const int kept = window.groupList()->Model().rowCount();
        start = Clock::now();
        window.ClearRows();
        window.groupList()->viewport()->repaint();
        const double clear_ms = Ms(Clock::now() - start);
        std::printf("remove duplicates of %d rows: %.1f ms (%d kept); clear: %.1f ms\n",
                    kDedupeRows, dedupe_ms, kept, clear_ms);
    }
    std::printf("peak RSS %ld MB\n", PeakRssMb());
    return 0;
}
