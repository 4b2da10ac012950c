# cmake -D OUT=file -D INPUTS="a;b" -P Concat.cmake: joins text files, each ending with a line feed.
file(WRITE "${OUT}.part" "")
foreach(f IN LISTS INPUTS)
  file(READ "${f}" content)
  string(REGEX REPLACE "\n*$" "\n" content "${content}")
  file(APPEND "${OUT}.part" "${content}")
endforeach()
file(RENAME "${OUT}.part" "${OUT}")
