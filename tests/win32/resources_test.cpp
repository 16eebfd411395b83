// The resources of the built executable, read back through the system's resource calls and
// parsed byte by byte, against the template records that the POSIX dialogs draw: the .rc and
// the records must say the same thing, field by field.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "resources/dialog_templates.h"
#include "resources/resource.h"

namespace {

// Reads the little-endian fields of one extended dialog template (DLGTEMPLATEEX, then one
// DLGITEMTEMPLATEEX per control, each on a 4-byte boundary). Every read is checked against
// the resource's size; a read past it marks the reader failed and gives zeros.
class TemplateReader {
 public:
  TemplateReader(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  bool failed() const { return failed_; }
  std::size_t offset() const { return at_; }

  std::uint16_t Word() {
    if (!Have(2)) return 0;
    const std::uint16_t value = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return value;
  }
  std::uint32_t Dword() {
    const std::uint32_t low = Word();
    return low | (static_cast<std::uint32_t>(Word()) << 16);
  }
  std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
  std::uint8_t Byte() {
    if (!Have(1)) return 0;
    return bytes_[at_++];
  }
  void AlignToDword() {
    while (at_ % 4 != 0 && !failed_) Byte();
  }

  // A zero-terminated UTF-16 text whose units are all ASCII, as narrow text; a unit beyond
  // ASCII fails the reader, since every text of the templates is ASCII.
  std::string Text() {
    std::string text;
    for (std::uint16_t unit = Word(); unit != 0 && !failed_; unit = Word()) {
      if (unit >= 0x80) failed_ = true;
      text += static_cast<char>(unit);
    }
    return text;
  }

  // A name-or-ordinal field: 0 for none, 0xFFFF and an ordinal, or a text.
  struct NameOrOrdinal {
    bool is_ordinal;
    std::uint16_t ordinal;
    std::string text;
  };
  NameOrOrdinal Name() {
    NameOrOrdinal name = {false, 0, ""};
    if (!Have(2)) return name;
    const std::uint16_t first = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    if (first == 0xFFFF) {
      Word();
      name.is_ordinal = true;
      name.ordinal = Word();
    } else {
      name.text = Text();
    }
    return name;
  }

 private:
  bool Have(std::size_t count) {
    if (failed_ || at_ + count > size_) {
      failed_ = true;
      return false;
    }
    return true;
  }

  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

class ExecutableResources : public ::testing::Test {
 protected:
  ExecutableResources()
      : module_(LoadLibraryExA(VELMORA_EXECUTABLE, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~ExecutableResources() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The bytes of one resource, or empty when it is missing.
  std::vector<unsigned char> Resource(LPCSTR type, int id) {
    HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const unsigned char* bytes = static_cast<const unsigned char*>(LockResource(loaded));
    if (bytes == nullptr) return {};
    return std::vector<unsigned char>(bytes, bytes + SizeofResource(module_, found));
  }

  HMODULE module_;
};

BOOL CALLBACK AddType(HMODULE, LPSTR type, LONG_PTR types) {
  reinterpret_cast<std::set<UINT_PTR>*>(types)->insert(reinterpret_cast<UINT_PTR>(type));
  return TRUE;
}

BOOL CALLBACK AddName(HMODULE, LPCSTR, LPSTR name, LONG_PTR names) {
  reinterpret_cast<std::set<UINT_PTR>*>(names)->insert(reinterpret_cast<UINT_PTR>(name));
  return TRUE;
}

BOOL CALLBACK AddLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR languages) {
  reinterpret_cast<std::set<WORD>*>(languages)->insert(language);
  return TRUE;
}

UINT_PTR Ordinal(LPCSTR id) { return reinterpret_cast<UINT_PTR>(id); }

TEST_F(ExecutableResources, HoldOnlyTheThreeDialogsAndTheVersionBlock) {
  ASSERT_NE(module_, nullptr) << VELMORA_EXECUTABLE;
  // Numbered types only: a named type would be a pointer, never equal to these.
  std::set<UINT_PTR> types;
  EnumResourceTypesA(module_, AddType, reinterpret_cast<LONG_PTR>(&types));
  EXPECT_EQ(types, (std::set<UINT_PTR>{Ordinal(RT_DIALOG), Ordinal(RT_VERSION)}));

  std::set<UINT_PTR> dialogs;
  EnumResourceNamesA(module_, RT_DIALOG, AddName, reinterpret_cast<LONG_PTR>(&dialogs));
  EXPECT_EQ(dialogs, (std::set<UINT_PTR>{IDD_OPTIONS, IDD_FILE_INFO, IDD_FILE_CONFIRM}));

  std::set<UINT_PTR> versions;
  EnumResourceNamesA(module_, RT_VERSION, AddName, reinterpret_cast<LONG_PTR>(&versions));
  EXPECT_EQ(versions, (std::set<UINT_PTR>{1}));
}

TEST_F(ExecutableResources, DialogTemplatesMatchTheRecordsFieldByField) {
  ASSERT_NE(module_, nullptr) << VELMORA_EXECUTABLE;
  for (const DialogTemplate& record : kDialogTemplates) {
    SCOPED_TRACE("dialog " + std::to_string(record.id));

    std::set<WORD> languages;
    EnumResourceLanguagesA(module_, RT_DIALOG, MAKEINTRESOURCEA(record.id), AddLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::set<WORD>{record.language});

    const std::vector<unsigned char> bytes = Resource(RT_DIALOG, record.id);
    ASSERT_FALSE(bytes.empty());
    TemplateReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(reader.Word(), 1u) << "version of the extended template";
    EXPECT_EQ(reader.Word(), 0xFFFFu) << "signature of the extended template";
    EXPECT_EQ(reader.Dword(), 0u) << "help identifier";
    EXPECT_EQ(reader.Dword(), record.ex_style) << "extended style";
    EXPECT_EQ(reader.Dword(), record.style) << "style";
    const std::uint16_t count = reader.Word();
    EXPECT_EQ(count, record.control_count);
    EXPECT_EQ(reader.Short(), record.x);
    EXPECT_EQ(reader.Short(), record.y);
    EXPECT_EQ(reader.Short(), record.cx);
    EXPECT_EQ(reader.Short(), record.cy);
    const TemplateReader::NameOrOrdinal menu = reader.Name();
    EXPECT_TRUE(!menu.is_ordinal && menu.text.empty()) << "no menu";
    const TemplateReader::NameOrOrdinal window_class = reader.Name();
    EXPECT_TRUE(!window_class.is_ordinal && window_class.text.empty()) << "the standard class";
    EXPECT_EQ(reader.Text(), record.caption);
    // The font block is there because the style carries DS_SETFONT.
    ASSERT_NE(record.style & DS_SETFONT, 0u);
    EXPECT_EQ(reader.Word(), record.point_size);
    EXPECT_EQ(reader.Word(), record.weight);
    EXPECT_EQ(reader.Byte(), record.italic);
    EXPECT_EQ(reader.Byte(), record.charset);
    EXPECT_EQ(reader.Text(), record.font);

    for (int i = 0; i < record.control_count && i < count; ++i) {
      const DialogControlTemplate& control = record.controls[i];
      SCOPED_TRACE("control " + std::to_string(i) + " \"" + control.text + "\"");
      reader.AlignToDword();
      EXPECT_EQ(reader.Dword(), 0u) << "help identifier";
      EXPECT_EQ(reader.Dword(), control.ex_style) << "extended style";
      EXPECT_EQ(reader.Dword(), control.style) << "style";
      EXPECT_EQ(reader.Short(), control.x);
      EXPECT_EQ(reader.Short(), control.y);
      EXPECT_EQ(reader.Short(), control.cx);
      EXPECT_EQ(reader.Short(), control.cy);
      EXPECT_EQ(static_cast<std::int32_t>(reader.Dword()), control.id);
      const TemplateReader::NameOrOrdinal control_class = reader.Name();
      EXPECT_TRUE(control_class.is_ordinal) << "a predefined class, by its atom";
      EXPECT_EQ(control_class.ordinal, control.control_class);
      const TemplateReader::NameOrOrdinal text = reader.Name();
      EXPECT_FALSE(text.is_ordinal);
      EXPECT_EQ(text.text, control.text);
      EXPECT_EQ(reader.Word(), 0u) << "no creation data";
    }
    EXPECT_FALSE(reader.failed()) << "the template ends early or holds a text beyond ASCII";
    // Nothing follows the last control but, at most, the padding to a 4-byte boundary.
    EXPECT_LT(bytes.size() - reader.offset(), 4u);
  }
}

TEST(ExecutableVersion, DescribesTheProgramAsVersion2014) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(VELMORA_EXECUTABLE, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(VELMORA_EXECUTABLE, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof *fixed);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // 2.0.1.4: the major and minor parts in the high word, the two others in the low one.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010004u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010004u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409u);  // English (United States)
  EXPECT_EQ(translation[1], 1200u);    // the strings are UTF-16

  const struct {
    const char* name;
    const char* value;
  } strings[] = {
      {"ProductName", "Velmora"},
      {"FileDescription", "Remove BOM from Unicode files"},
      {"FileVersion", "2, 0, 1, 4"},
      {"ProductVersion", "2, 0, 1, 4"},
  };
  for (const auto& entry : strings) {
    SCOPED_TRACE(entry.name);
    char* value = nullptr;
    const std::string key = std::string("\\StringFileInfo\\040904b0\\") + entry.name;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::string(value), entry.value);
  }
}

}  // namespace
