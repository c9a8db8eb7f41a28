// Corpus replayer: runs a fuzz target over every file of the given folders and files, without libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t size);

namespace
{

// Folders are replayed in name order, so that a failure can be found again by its position.
bool CollectInputs(const std::filesystem::path& argument, std::vector<std::filesystem::path>& inputs)
{
    std::error_code error;
    if (std::filesystem::is_directory(argument, error))
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(argument, error))
        {
            if (entry.is_regular_file(error))
            {
                files.push_back(entry.path());
            }
        }
        if (error)
        {
            std::fprintf(stderr, "cannot list %s: %s\n", argument.c_str(), error.message().c_str());
            return false;
        }
        std::sort(files.begin(), files.end());
        inputs.insert(inputs.end(), files.begin(), files.end());
        return true;
    }
    if (std::filesystem::is_regular_file(argument, error))
    {
        inputs.push_back(argument);
        return true;
    }
    std::fprintf(stderr, "no such file or folder: %s\n", argument.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }

    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        if (!CollectInputs(argv[i], inputs))
        {
            return 1;
        }
    }
    // An empty corpus would pass without testing anything, for example after a wrong path.
    if (inputs.empty())
    {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }

    for (const std::filesystem::path& input : inputs)
    {
        std::ifstream           file(input, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad())
        {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s\n", input.c_str());
        (void)LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed without failure\n", inputs.size());
    return 0;
}
