// The resources of the built executable, read back through the system's resource calls.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "resources/resource.h"

namespace {

class ExecutableResources : public ::testing::Test {
 protected:
  ExecutableResources()
      : module_(LoadLibraryExA(VELMORA_EXECUTABLE, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~ExecutableResources() override {
    if (module_ != nullptr) FreeLibrary(module_);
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
