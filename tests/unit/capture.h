// What a writer to a FILE* writes, as a string: for checking dumps and listings in unit tests.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

inline std::string capture(const std::function<void(FILE*)>& write)
{
    FILE* fp = std::tmpfile();
    if (fp == nullptr)
        return "<no tmpfile>";
    write(fp);
    std::fflush(fp);
    std::rewind(fp);
    std::string text;
    for (int c = std::fgetc(fp); c != EOF; c = std::fgetc(fp))
        text += static_cast<char>(c);
    std::fclose(fp);
    return text;
}
