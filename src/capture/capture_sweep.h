#pragma once

extern "C" int __cdecl MorvoProcessNewISOImage();
