// The profile contract (Profile.h), run against each backend: the POSIX reader must give what
// the Windows profile calls give, so the same cases run against both. (Corners where Wine's
// calls differ are in the POSIX reader's own tests.)
#include "Profile.h"

#include <gtest/gtest.h>

#include <string>

#include "ContractSupport.h"

namespace kervale::platform {
namespace {

// Each test gets its own fixture, so the count of writes starts at 0 and reads go to a
// never-written file until write() is called.
class ProfileContract : public contract::ContractTest {
  protected:
    // Writes the initialization file into the Windows directory, under a name of its own each
    // time (a reader may keep the last file it read).
    void write(const std::string& content) {
        // The count rises before it is used, so a test's first file ends in 1.INI and its second,
        // as in KeyNamesInFileOrderAndCutToTheBuffer, ends in 2.INI.
        file_ = place.objectName("TESTE") + std::to_string(++written_) + ".INI";
        place.writeWindowsFile(file_, content);
    }
    const char* file() const { return file_.c_str(); }

    // The value as the text call gives it, with a 64-byte buffer unless told otherwise.
    std::string text(const char* section, const char* key, const char* fallback = "dflt",
                     std::uint32_t size = 64) {
        // The call is told only size, so the eight '#' bytes after it must come back unchanged.
        std::string out(size + 8, '#');
        const std::uint32_t n = profileString(section, key, fallback, out.data(), size, file());
        EXPECT_EQ(n, std::char_traits<char>::length(out.c_str()));
        EXPECT_EQ(out.substr(size), std::string(8, '#')) << "written past the buffer";
        return out.c_str();
    }

    // A key-name list as it stands in the buffer, up to and including its two final NULs.
    std::string list(const char* section, std::uint32_t size, std::uint32_t* count = nullptr) {
        std::string out(size + 8, '#');
        const std::uint32_t n = profileString(section, nullptr, "", out.data(), size, file());
        if (count != nullptr) *count = n;
        EXPECT_EQ(out.substr(size), std::string(8, '#')) << "written past the buffer";
        // Dropping the guard bytes first keeps the search for the closing pair inside the buffer.
        out.resize(size);
        // Names are split by single NULs, so the first NUL pair ends the list: for B\0A\0Longa\0\0
        // the pair is at 9 and 11 bytes come back; with no pair the whole buffer is kept.
        const std::size_t end = out.find(std::string("\0\0", 2));
        return end == std::string::npos ? out : out.substr(0, end + 2);
    }

  private:
    std::string file_ = place.objectName("MISSING") + ".INI";
    int written_ = 0;
};

TEST_F(ProfileContract, ValuesAsWritten) {
    write("; top comment\r\n"
          "[Outra]\r\n"
          "Chave=outra\r\n"
          "[VANTEX]\r\n"
          "  Tipo =  todos   \r\n"
          "Vazio=\r\n"
          "Aspas=\"  entre aspas  \"\r\n"
          "Meia=\"meia\r\n"
          "Simples='x'\r\n"
          "Misto=\"x'\r\n"
          ";Comentado=1\r\n"
          "SemIgual\r\n"
          "Igual=a=b\n"
          "Dupla=primeira\n"
          "DUPLA=segunda\n"
          "[vantex]\n"
          "Depois=1\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"VANTEX", "TIPO", "todos"},           {"vantex", "tipo", "todos"},
        {"VANTEX", "Vazio", ""},               {"VANTEX", "Aspas", "  entre aspas  "},
        {"VANTEX", "Meia", "\"meia"},          {"VANTEX", "Simples", "x"},
        {"VANTEX", "Misto", "\"x'"},           {"VANTEX", "Comentado", "dflt"},
        {";Comentado", "x", "dflt"},           {"VANTEX", "SemIgual", "dflt"},
        {"VANTEX", "Igual", "a=b"},            {"VANTEX", "dupla", "primeira"},
        {"VANTEX", "Depois", "dflt"},          {"VANTEX", "Falta", "dflt"},
        {"Nada", "Tipo", "dflt"},
        {"OUTRA", "CHAVE", "outra"},
    };
    // The cases show names matched without regard to case, blanks around names and values dropped,
    // one matching pair of quotes removed while a lone or mixed quote stays, the first of two same
    // keys winning, and keys after the repeated header not found under it.
    for (const Case& c : cases)
        EXPECT_EQ(text(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(ProfileContract, MissingFileGivesTheDefaultWithoutTrailingBlanks) {
    // Only the default's trailing blanks go: "XEVENTOS  " gives XEVENTOS; a null default gives an
    // empty text, and a missing file's name list is just the two NULs.
    EXPECT_EQ(text("VANTEX", "TIPO", "XEVENTOS  "), "XEVENTOS");
    EXPECT_EQ(text("VANTEX", "TIPO", nullptr), "");
    EXPECT_EQ(list("MAQUINA", 16), std::string("\0\0", 2));
}

TEST_F(ProfileContract, ValuesAndDefaultsAreCutToTheBuffer) {
    write("[S]\nLongo=\"0123456789\"\nCurto=ab\n");
    // A 5-byte buffer holds four characters and the NUL, 12 bytes fit all ten once the quotes are
    // removed, 1 byte holds only the NUL, the default is cut the same way, and a size of 0 writes
    // nothing.
    EXPECT_EQ(text("S", "Longo", "", 5), "0123");
    EXPECT_EQ(text("S", "Longo", "", 12), "0123456789");
    EXPECT_EQ(text("S", "Curto", "", 1), "");
    EXPECT_EQ(text("S", "Falta", "default", 4), "def");
    char untouched = 'x';
    EXPECT_EQ(profileString("S", "Curto", "", &untouched, 0, file()), 0u);
    EXPECT_EQ(untouched, 'x');
}

TEST_F(ProfileContract, KeyNamesInFileOrderAndCutToTheBuffer) {
    write("[MAQUINA]\r\nB=2\r\n;C=3\r\n\r\nA=1\r\nLonga=x\r\n[X]\r\nY=1\r\n");
    std::uint32_t n = 0;
    EXPECT_EQ(list("maquina", 64, &n), std::string("B\0A\0Longa\0\0", 11));
    // The count is the bytes written without the last NUL: B, A and Longa with their NULs make 2 +
    // 2 + 6 = 10; the comment and blank lines add nothing.
    EXPECT_EQ(n, 10u);
    // Cut: the last name is shortened and two NULs end the list; the count is the size less 2.
    EXPECT_EQ(list("MAQUINA", 8, &n), std::string("B\0A\0Lo\0\0", 8));
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(list("MAQUINA", 2, &n), std::string("\0\0", 2));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(list(nullptr, 64), std::string("MAQUINA\0X\0\0", 11));  // section names

    write("[MAQUINA]\r\n; nothing\r\n[X]\r\nY=1\r\n");
    EXPECT_EQ(list("MAQUINA", 64, &n), std::string("\0\0", 2));
    EXPECT_EQ(n, 0u);
}

TEST_F(ProfileContract, IntegersReadAsWindowsReadsThem) {
    write("[N]\nA=42\nB=-1\nC=+7\nD=12abc\nE=abc\nF=\nG=4294967296\nH=70000\nI=\" 8\"\nJ=\"9\"\n"
          "L=- 3\n");
    struct Case {
        const char* key;
        std::uint32_t expected;
    } cases[] = {
        {"A", 42},     {"B", 0xFFFFFFFFu}, {"C", 7}, {"D", 12}, {"E", 0},     {"F", 99},
        {"G", 0},      {"H", 70000},       {"I", 8}, {"J", 9},  {"L", 0},
        {"Falta", 99},
    };
    // Digits are read after an optional sign, once quotes and leading blanks are removed, and stop
    // at the first other character: 12abc gives 12, abc and - 3 give 0, 4294967296 gives 0, and -1
    // gives 0xFFFFFFFF; only an empty value or a missing key gives the default.
    for (const Case& c : cases) EXPECT_EQ(profileInt("N", c.key, 99, file()), c.expected) << c.key;
    EXPECT_EQ(profileInt("Nada", "A", -5, file()), static_cast<std::uint32_t>(-5));
    EXPECT_EQ(profileInt("N", "A", 1, "NAO.INI"), 1u);
}

TEST_F(ProfileContract, BinaryBytesAndLongLinesAreHarmless) {
    std::string content = "[S]\nK=";
    content += std::string(5000, 'v');
    content += std::string("\nZ=a\0b\n\xff\xfe=\x01\n", 13);
    write(content);
    EXPECT_EQ(text("S", "K", "", 8), "vvvvvvv");
    EXPECT_EQ(text("S", "Z"), "a");
    // A value stops at its NUL byte, and the high bytes before '=' are listed as a key name as
    // they stand.
    EXPECT_EQ(list("S", 64), std::string("K\0Z\0\xff\xfe\0\0", 8));
}


const char kQuendal[] =
    "[VANTEX]\r\n"
    "TIPO = todos \r\n"
    "EVENTOS=12\r\n"
    "TAMANHO=-5\r\n"
    "DRIVER=data\r\n"
    "RUIDO=12abc\r\n"
    "TEXTO=abc\r\n"
    "[MAQUINA]\r\n"
    "A=1\r\n"
    "B=\r\n"
    "MODELO=WORKSTATION-12\r\n";

TEST_F(ProfileContract, ReadsTheConfigurationAsTheServerDoes) {
    write(kQuendal);
    EXPECT_EQ(text("VANTEX", "TIPO", "XEVENTOS"), "todos");
    EXPECT_EQ(text("vantex", "driver", "C"), "data");
    EXPECT_EQ(text("VANTEX", "DRIVER", "C", 4), "dat");
    EXPECT_EQ(text("VANTEX", "NADA", "C"), "C");
    EXPECT_EQ(text("NADA", "TIPO", "XEVENTOS"), "XEVENTOS");
    EXPECT_EQ(text("MAQUINA", "B", "x"), "");

    EXPECT_EQ(profileInt("VANTEX", "EVENTOS", 5, file()), 12u);
    EXPECT_EQ(profileInt("VANTEX", "TAMANHO", 100, file()), static_cast<std::uint32_t>(-5));
    EXPECT_EQ(profileInt("VANTEX", "RUIDO", 5, file()), 12u);
    EXPECT_EQ(profileInt("VANTEX", "TEXTO", 5, file()), 0u);
    EXPECT_EQ(profileInt("VANTEX", "NADA", 5, file()), 5u);

    EXPECT_EQ(list("MAQUINA", 256), std::string("A\0B\0MODELO\0\0", 12));
    // A list cut to its buffer still ends with an empty name inside the buffer.
    EXPECT_EQ(list("MAQUINA", 8), std::string("A\0B\0MO\0\0", 8));
    // Three bytes hold A, its NUL and the final NUL; two leave room for no name.
    EXPECT_EQ(list("MAQUINA", 3), std::string("A\0\0", 3));
    EXPECT_EQ(list("MAQUINA", 2), std::string("\0\0", 2));
}

TEST_F(ProfileContract, AnEmptyOrMissingSectionHasNoNames) {
    write("[VANTEX]\r\nTIPO=todos\r\n[MAQUINA]\r\n");
    // A header at the end of the file with no keys below it gives the same empty list as a section
    // that is not there.
    EXPECT_EQ(list("MAQUINA", 256), std::string("\0\0", 2));
    EXPECT_EQ(list("NADA", 256), std::string("\0\0", 2));
}

}  // namespace
}  // namespace kervale::platform
