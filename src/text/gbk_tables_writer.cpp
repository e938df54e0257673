// Writes the code page 936 tables, byte for byte as the text library holds them, to the file
// named by its one argument. Run by the build.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "text/gbk_tables_from_icu.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FILE\n";
        return 2;
    }
    const std::unique_ptr<qelvanto::codepage::GbkTables> tables =
        qelvanto::codepage::GbkTablesFromIcu();
    if (!tables) {
        std::cerr << argv[0] << ": ICU has no windows-936 or gb18030 converter\n";
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(tables.get()), sizeof *tables);
    out.close();
    if (!out) {
        std::cerr << argv[0] << ": cannot write " << argv[1] << '\n';
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
