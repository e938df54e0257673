#pragma once

// A keyword's harvest run on a thread of its own, its toolkit calls kept to be made again, in
// the batch's order, on the toolkit that writes the output. Rows are numbered and repeats left
// out only then, as if the harvest had run there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/toolkit.h"
#include "text/text.h"

namespace qelvanto {

// One toolkit call and what it was given; `number` is the row, page number, row count or
// enabled flag the call took or gave.
struct RecordedCall {
    enum class Kind : std::uint8_t {
        kEditBoxContent,
        kEditBoxAppend,
        kCheckBoxCaption,
        kCheckBoxSetCaption,
        kControlSetEnabled,
        kInsertRow,
        kSetCell,
        kRowCount,
        kEnsureVisible,
        kPageRetrying,
        kHarvestFailing,
        kMinimum,
    };
    Kind kind = Kind::kEditBoxContent;
    Control control = Control::kGroupList;
    Column column = Column::kId;
    std::int32_t number = 0;
    std::int64_t wait_ms = 0;
    std::uint64_t retry = 0;
    std::uint64_t retries = 0;
    Text text{};

    friend bool operator==(const RecordedCall&, const RecordedCall&) = default;
};

// About how much memory a call holds.
std::size_t HeldBytes(const RecordedCall& call);

// Calls as bytes, for a file, and back. Decoding stops at the first call that is cut short.
void AppendEncoded(const RecordedCall& call, std::string& out);
std::vector<RecordedCall> DecodeCalls(std::string_view bytes);

// The toolkit a keyword's harvest runs through on its own thread: answers as the output's
// toolkit would (the keyword, the minimum, the rows it numbers itself) and keeps every call.
class RecordingToolkit final : public Toolkit {
  public:
    RecordingToolkit(Text keyword, std::int64_t minimum)
        : keyword_(std::move(keyword)), minimum_(minimum) {}

    // The calls kept since the last time.
    std::vector<RecordedCall> TakeCalls();

    Text EditBoxContent(Control box) override;
    void EditBoxAppend(Control box, const Text& text) override;
    Text CheckBoxCaption(Control box) override;
    void CheckBoxSetCaption(Control box, const Text& caption) override;
    void ControlSetEnabled(Control control, bool enabled) override;
    int ListViewInsertRow(Control list) override;
    void ListViewSetCell(Control list, int row, Column column, const Text& text) override;
    int ListViewRowCount(Control list) override;
    void ListViewEnsureVisible(Control list, int row) override;
    void PageRetrying(int page_number, const Text& reason, std::chrono::milliseconds wait,
                      std::size_t retry, std::size_t retries) override;
    void HarvestFailing(int page_number, const Text& reason) override;
    std::int64_t Minimum() override;

  private:
    const Text keyword_;
    const std::int64_t minimum_;
    std::vector<RecordedCall> calls_;
    int rows_ = 0;
};

// Makes recorded calls again on `tk`, one keyword's after the other's: the rows take the
// numbers `tk` gives them, and so do the ID cells and the kept entries that name them.
class CallReplayer {
  public:
    void Replay(const RecordedCall& call, Toolkit& tk);

  private:
    int row_ = 0;  // the row `tk` gave the last inserted one
    // The row count that the run was told last and the one `tk` told, for the entry after it.
    std::optional<std::pair<int, int>> counts_;
};

}  // namespace qelvanto
