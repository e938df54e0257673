// One whole harvest through the real window (offscreen), for benchmarks and comparisons.
//   harvest_bench BASE_URL KEYWORD MIN OUT_TSV
// Pages from BASE_URL (such as http://127.0.0.1:PORT/group/search/) until a page holds no
// record, then writes the kept rows to OUT_TSV (name, group number, member count separated by
// tabs, UTF-8, one row a line, in list order) and prints one line:
//   rows=N pages=N seconds=S cpu_seconds=S peak_rss_kb=N list_paints=N log_paints=N bar_paints=N
// where the paints count the paint events of the list's and the log's viewports during the run
// (they follow the screen's frames, not the pages) and of their two vertical scroll bars (they
// follow what the handles show).

#include <chrono>
#include <cstdio>
#include <fstream>

#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QScrollBar>

#include "text/thread_hooks.h"
#include "web/fetch_url.h"
#include "window/main_window.h"
#include "window/run_control.h"

using namespace qelvanto;

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the paint events of one widget.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    long count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Ends the event loop when a widget becomes enabled.
class QuitWhenEnabled : public QObject {
  public:
    explicit QuitWhenEnabled(QWidget* widget) : widget_(widget) {
        widget->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && widget_->isEnabled()) QApplication::quit();
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget* widget_;
};

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: harvest_bench BASE_URL KEYWORD MIN OUT_TSV\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareWebAccess();
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    const ThreadHooksScope hooks({.process_events = [] { QCoreApplication::processEvents(); }});

    int exit_code = 0;
    {
        MainWindow window;
        // The rows go to the benchmark's own file: the window closes without a question.
        MainWindow::ExportHooks hooks;
        hooks.ask_unexported = [](qint64, UnexportedRowsAction) {
            return UnexportedRowsChoice::kDiscard;
        };
        window.SetExportHooks(std::move(hooks));
        RunControl::Options options;
        options.collect.search_base = Text(argv[1]);
        RunControl control(window, options);
        window.keywordEdit()->setText(QString::fromUtf8(argv[2]));
        window.minimumEdit()->setText(QString::fromUtf8(argv[3]));
        window.show();

        PaintCounter list_paints(window.groupList()->viewport());
        PaintCounter log_paints(window.logBox()->viewport());
        PaintCounter list_bar_paints(window.groupList()->verticalScrollBar());
        PaintCounter log_bar_paints(window.logBox()->verticalScrollBar());
        const double cpu_start = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        window.startButton()->click();
        // The run is over when it gives the Start button back. Watched by its enable event,
        // not by polling, so the benchmark adds no wake-ups of its own to the window thread.
        QuitWhenEnabled quit(window.startButton());
        QApplication::exec();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds() - cpu_start;

        const GroupListModel& model = window.groupList()->Model();
        std::ofstream out(argv[4], std::ios::binary);
        for (int row = 0; row < model.rowCount(); ++row) {
            out << model.Cell(row, Column::kName).toStdString() << '\t'
                << model.Cell(row, Column::kGroupNumber).toStdString() << '\t'
                << model.Cell(row, Column::kMemberCount).toStdString() << '\n';
        }
        const int pages = window.logBox()->toPlainText().count(QString::fromUtf8("页"));
        if (!out) exit_code = 1;
        std::printf(
            "rows=%d pages=%d seconds=%.3f cpu_seconds=%.3f peak_rss_kb=%ld list_paints=%ld "
            "log_paints=%ld bar_paints=%ld\n",
            model.rowCount(), pages, seconds, cpu, PeakRssKb(), list_paints.count, log_paints.count,
            list_bar_paints.count + log_bar_paints.count);
    }
    return exit_code;
}
