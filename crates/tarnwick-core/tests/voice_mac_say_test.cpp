// The system voice's lists: espeak-ng's column table and say's own form.

#include <tarnwick_core/voice/mac_say.hpp>

#include <gtest/gtest.h>

using namespace tarnwick_core::voice::mac_say;

TEST(SystemVoices, EspeakNgListsNamesAsTheVoiceOptionTakesThem) {
  const std::string text =
      "Pty Language       Age/Gender VoiceName          File                 Other Languages\n"
      " 5  af              --/M      Afrikaans          gmw/af               \n"
      " 2  en-us           --/M      English_(America)  gmw/en-US            (en 3)\n"
      " 5  cmn             --/M      Chinese_(Mandarin,_latin_as_English) sit/cmn              (zh-cmn 5)(zh 5)\n"
      " 2  en-us           --/M      English_(America)  gmw/en-US            (en 3)\r\n"
      " 7  af              --/M      afrikaans-mbrola-1 mb/mb-af1            \n"
      " 1  ar              --/M      arabic-mbrola-1    mb/mb-ar1            \n"
      "garbage line\n";
  // The predicate is asked about mb-ar1, the last part of mb/mb-ar1, and knows only that one, so
  // the mbrola af voice drops out.
  auto installed = [](std::string_view file) { return file == "mb-ar1"; };
  // Underscores come back as blanks, the repeated en-us row is dropped despite its carriage
  // return, and the Chinese name overruns its column, so fixed offsets would cut it.
  EXPECT_EQ(parse_voices(text, installed),
            (std::vector<MacVoice>{{"Afrikaans", "af"},
                                   {"English (America)", "en-us"},
                                   {"Chinese (Mandarin, latin as English)", "cmn"},
                                   {"arabic-mbrola-1", "ar"}}));
  EXPECT_EQ(say_args("English (America)"), (std::vector<std::string>{"-v", "English (America)", "--stdin"}));
}

TEST(SystemVoices, SayListsSplitAtTheLastBlank) {
  const std::string text =
      "Bad News      en_US    # The light you see\n"
      "# only a comment\n"
      "     \n"
      "Alex  en_US  # Most people\r\n"
      "Alex en_US # again\n"
      "Alex en_GB\n"
      "Solo\n";
  // Duplicates are judged by name and locale together: the second Alex en_US goes, Alex en_GB
  // stays. Solo has no blank to split at, so it yields no voice.
  EXPECT_EQ(parse_say_voices(text),
            (std::vector<MacVoice>{{"Bad News", "en_US"}, {"Alex", "en_US"}, {"Alex", "en_GB"}}));
}
