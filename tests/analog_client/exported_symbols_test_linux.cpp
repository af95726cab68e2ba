// The built library's dynamic symbol table holds the listed exports and no
// other defined symbol. Read straight from the ELF file, so no tool is needed.
// The names come from the build's one list (analog_client/exports.txt).
// Linux only: <elf.h>.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::set<std::string> ListedExports() {
    std::set<std::string> names;
    std::istringstream list(HALVIC_EXPORT_NAMES);
    for (std::string name; std::getline(list, name, ',');) names.insert(name);
    return names;
}

// Names of the defined, non-local symbols in .dynsym of a 64-bit ELF file.
bool DefinedDynamicSymbols(const std::string &path, std::set<std::string> &names,
                           std::string &error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    auto fits = [&](std::uint64_t offset, std::uint64_t size) {
        return offset <= file.size() && size <= file.size() - offset;
    };
    Elf64_Ehdr header;
    if (!fits(0, sizeof header)) return error = "not an ELF file", false;
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return error = "not a 64-bit ELF file", false;

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (header.e_shentsize != sizeof(Elf64_Shdr) ||
        !fits(header.e_shoff, sections.size() * sizeof(Elf64_Shdr)))
        return error = "bad section table", false;
    std::memcpy(sections.data(), file.data() + header.e_shoff,
                sections.size() * sizeof(Elf64_Shdr));

    bool found = false;
    for (const Elf64_Shdr &table : sections) {
        if (table.sh_type != SHT_DYNSYM) continue;
        found = true;
        if (table.sh_link >= sections.size() || !fits(table.sh_offset, table.sh_size))
            return error = "bad .dynsym", false;
        const Elf64_Shdr &strings = sections[table.sh_link];
        if (!fits(strings.sh_offset, strings.sh_size)) return error = "bad .dynstr", false;
        for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + table.sh_offset + at, sizeof symbol);
            if (symbol.st_shndx == SHN_UNDEF) continue;  // an import
            if (ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
            if (symbol.st_name >= strings.sh_size) return error = "bad symbol name", false;
            const char *name = file.data() + strings.sh_offset + symbol.st_name;
            names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    if (!found) return error = "no .dynsym", false;
    return true;
}

TEST(ExportedSymbolsTest, OnlyTheListedExportsAreDefined) {
    std::set<std::string> names;
    std::string error;
    ASSERT_TRUE(DefinedDynamicSymbols(HALVIC_LIBRARY_PATH, names, error)) << error;
    const std::set<std::string> expected = ListedExports();
    ASSERT_FALSE(expected.empty()) << "no export names given to the test";
    std::string extra;
    for (const std::string &name : names) {
        if (!expected.count(name)) extra += " " + name;
    }
    EXPECT_EQ(extra, "") << "exported besides the listed ones:" << extra;
    for (const std::string &name : expected) EXPECT_TRUE(names.count(name)) << name << " missing";
}

}  // namespace
