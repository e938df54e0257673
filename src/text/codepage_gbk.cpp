#include "text/codepage_gbk.h"

// The tables, as the build wrote them (gbk_tables_writer), carried as read-only data: the
// program's start-up neither builds nor zeroes them, and only the pages a harvest reads are
// ever loaded.
extern "C" const qelvanto::codepage::GbkTables qelvanto_gbk_tables;

asm(".section .rodata.qelvanto_gbk_tables, \"a\"\n"
    ".balign 64\n"
    ".globl qelvanto_gbk_tables\n"
    ".hidden qelvanto_gbk_tables\n"
    ".type qelvanto_gbk_tables, @object\n"
    "qelvanto_gbk_tables:\n"
    ".incbin \"" QELVANTO_GBK_TABLES_FILE
    "\"\n"
    ".size qelvanto_gbk_tables, . - qelvanto_gbk_tables\n"
    ".previous\n");

namespace qelvanto::codepage {

const GbkTables& Gbk() { return qelvanto_gbk_tables; }

}  // namespace qelvanto::codepage
