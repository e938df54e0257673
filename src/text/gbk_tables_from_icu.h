#pragma once

// Builds the code page 936 tables from ICU's windows-936 and gb18030 converters. The build
// runs it once (gbk_tables_writer) and the text library carries the result; the tests run it
// again to check that what the library carries is what ICU says.

#include <memory>

#include "text/codepage_gbk.h"

namespace qelvanto::codepage {

// Null when ICU lacks either converter.
std::unique_ptr<GbkTables> GbkTablesFromIcu();

}  // namespace qelvanto::codepage
