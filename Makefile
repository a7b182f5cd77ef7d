# Two entry points for users: `make run` and `make test`. Both install what is
# missing on a Debian 12 machine first (scripts/bootstrap), then build.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
FUZZ_SECONDS ?= 30

.PHONY: all bootstrap build run test test-quick test-release test-asan test-tsan fuzz bench clean

all: build

bootstrap:
	@./scripts/bootstrap

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tarvok $(ARGS)

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The edit-test loop: the release build's tests without the moving-block
# (label "stress"), sanitizer and fuzz passes.
test-quick: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE stress

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVOK_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"

test-asan: bootstrap $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  TARVOK_SANITIZED=1 ctest --output-on-failure -j $(JOBS)

# The worker-thread tests and the numeric tests whose kernels run on the
# workers, under ThreadSanitizer (a tree of its own; not part of `make test`).
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVOK_TSAN=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"

test-tsan: bootstrap $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tarvok test_threads test_numeric
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/test_threads
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/test_numeric
	for f in tests/threads/scripts/*.apltest tests/numeric/scripts/*.apltest; do \
	  TSAN_OPTIONS=halt_on_error=1 sh tests/run_script.sh $(TSAN_BUILD)/tarvok $$f || exit 1; done

# The fuzz targets are built with clang (libFuzzer); everything else stays on GCC.
$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVOK_FUZZ=ON -DTARVOK_TESTS=OFF

fuzz: bootstrap $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target tarvok scan_fuzz engine_fuzz engine_moving_fuzz search_fuzz fmt_fuzz yywindow_fuzz image_fuzz partner_fuzz map_fuzz decimal_fuzz regex_fuzz zip_fuzz edmatch_fuzz json_fuzz xml_fuzz rsfile_fuzz spreadsheet_fuzz utf_fuzz fix_fuzz cfile_fuzz
	rm -rf $(FUZZ_BUILD)/scan_seed && mkdir -p $(FUZZ_BUILD)/scan_seed $(FUZZ_BUILD)/scan_found
	split -l 1 tests/fndef/scan_corpus.txt $(FUZZ_BUILD)/scan_seed/line-
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./scan_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=512 scan_found scan_seed
	# Whole lines through the interpreter, seeded with the session scripts' input.
	rm -rf $(FUZZ_BUILD)/engine_seed && mkdir -p $(FUZZ_BUILD)/engine_seed $(FUZZ_BUILD)/engine_found
	{ for f in tests/*/scripts/*.apltest; do sed -n '/^----$$/q;/^#!/d;p' $$f; done; cat tests/fuzz/engine_corpus.txt; } | \
	  split -l 1 - $(FUZZ_BUILD)/engine_seed/line-
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./engine_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=128 -timeout=20 engine_found engine_seed
	# Random small arrays through the set functions, against a plain reference.
	mkdir -p $(FUZZ_BUILD)/search_found
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./search_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=256 search_found
	# The same seeds with every allocation moving every block, less the scripts
	# that move blocks only every Nth allocation in their own moving pass (a
	# line of theirs takes minutes when every allocation moves everything).
	rm -rf $(FUZZ_BUILD)/engine_moving_seed && mkdir -p $(FUZZ_BUILD)/engine_moving_seed $(FUZZ_BUILD)/engine_moving_found
	{ for f in tests/*/scripts/*.apltest; do grep -q '^#! stress-every' $$f || sed -n '/^----$$/q;/^#!/d;p' $$f; done; \
	  cat tests/fuzz/engine_corpus.txt; } | split -l 1 - $(FUZZ_BUILD)/engine_moving_seed/line-
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./engine_moving_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=128 -timeout=20 engine_moving_found engine_moving_seed
	# Format strings (after a mode byte, a scalar's shape, kind and value bytes) and ⎕VFI texts.
	rm -rf $(FUZZ_BUILD)/fmt_seed && mkdir -p $(FUZZ_BUILD)/fmt_seed $(FUZZ_BUILD)/fmt_found
	n=0; while IFS= read -r l; do n=$$((n+1)); printf '\000\025\001AB%s' "$$l" > $(FUZZ_BUILD)/fmt_seed/fmt-$$n; done < tests/fuzz/fmt_corpus.txt
	n=0; while IFS= read -r l; do n=$$((n+1)); printf '\001%s' "$$l" > $(FUZZ_BUILD)/fmt_seed/vfi-$$n; done < tests/fuzz/vfi_corpus.txt
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./fmt_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=256 -timeout=20 fmt_found fmt_seed
	# YY_WINDOW settings through the two-digit-year window's reader.
	mkdir -p $(FUZZ_BUILD)/yywindow_found
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./yywindow_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=32 yywindow_found
	# Workspace images, seeded with the files the workspace scripts write.
	rm -rf $(FUZZ_BUILD)/image_seed && mkdir -p $(FUZZ_BUILD)/image_seed $(FUZZ_BUILD)/image_found
	for f in tests/persist/scripts/*.apltest; do sed -n '/^----$$/q;/^#!/d;p' $$f | \
	  (cd $(FUZZ_BUILD)/image_seed && ASAN_OPTIONS=detect_leaks=0 ../tarvok >/dev/null 2>&1 || true); done
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./image_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=300000 -seed=1 -timeout=20 image_found image_seed
	# Serialised streams, seeded with the streams of a few values.
	rm -rf $(FUZZ_BUILD)/partner_seed && mkdir -p $(FUZZ_BUILD)/partner_seed $(FUZZ_BUILD)/partner_found
	cd $(FUZZ_BUILD) && TARVOK_PARTNER_SEEDS=partner_seed UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./partner_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=512 -seed=1 partner_found partner_seed
	# Array images for the monadic ⎕MAP, seeded with one valid image.
	rm -rf $(FUZZ_BUILD)/map_seed && mkdir -p $(FUZZ_BUILD)/map_seed $(FUZZ_BUILD)/map_found
	printf "i←'map_seed/img' ⎕NCREATE 0\n(4080↑¯86 8 ¯16 15 ¯108) ⎕NAPPEND i 83\n(¯7 0 1055 3 5 6 7) ⎕NAPPEND i 323\n" | \
	  (cd $(FUZZ_BUILD) && ASAN_OPTIONS=detect_leaks=0 ./tarvok >/dev/null 2>&1 || true)
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./map_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -seed=1 map_found map_seed
	# Decimal texts (odd first byte) and pairs of 16-byte patterns.
	mkdir -p $(FUZZ_BUILD)/decimal_found
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./decimal_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=64 -seed=1 decimal_found
	# ⎕R and ⎕S: an option byte, then pattern, transformation and text, seeded with the
	# patterns and texts of the regex scripts' lines.
	rm -rf $(FUZZ_BUILD)/regex_seed && mkdir -p $(FUZZ_BUILD)/regex_seed $(FUZZ_BUILD)/regex_found
	n=0; for p in 'ab' 'a(b)?' '(a|b)*c' 'x*' '^.' '[0-9]+' 'a$$'; do for t in '&' '%' 'X'; do \
	  for o in A I Q Y; do n=$$((n+1)); printf '%s%s\000%s\000%s' "$$o" "$$p" "$$t" 'xaby abcab' \
	  > $(FUZZ_BUILD)/regex_seed/s-$$n; done; done; done
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./regex_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=96 -timeout=20 regex_found regex_seed
	# Compressed arrays (0 2194⌶ after an operation byte 0): seeded with a serialised text
	# compressed by each method.
	rm -rf $(FUZZ_BUILD)/zip_seed && mkdir -p $(FUZZ_BUILD)/zip_seed $(FUZZ_BUILD)/zip_found
	printf '\000\010\311\001\001\000\000\000\031\360\012\224\007\000\000\000\037\007\000\000\014\000\000\000\141\142\143\141\142\143\141\142\143\141\142\143' > $(FUZZ_BUILD)/zip_seed/lz4
	printf '\000\010\311\002\001\000\000\000\031\170\234\233\302\316\300\300\040\017\044\170\200\164\142\122\062\034\001\000\060\272\005\146' > $(FUZZ_BUILD)/zip_seed/zlib
	printf '\000\010\311\003\001\000\000\000\031\037\213\010\000\000\000\000\000\000\003\233\302\316\300\300\040\017\044\170\200\164\142\122\062\034\001\000\002\012\251\206\031\000\000\000' > $(FUZZ_BUILD)/zip_seed/gzip
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./zip_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=20 zip_found zip_seed
	# The editor's matcher: an option byte, a 4-character text, the pattern.
	mkdir -p $(FUZZ_BUILD)/edmatch_found
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./edmatch_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=64 -timeout=20 edmatch_found
	# Component files, seeded with small files at each journaling level, with an access
	# matrix, dropped components and a transaction's snapshot.
	rm -rf $(FUZZ_BUILD)/cfile_seed && mkdir -p $(FUZZ_BUILD)/cfile_seed $(FUZZ_BUILD)/cfile_found
	printf "'j0' (⎕FCREATE⍠('J' 0)('C' 0)) 1\n{}{(⍵⍴⍵) ⎕FAPPEND 1}¨⍳5\n'j1' ⎕FCREATE 2\n{}{(⍵⍴⍵) ⎕FAPPEND 2}¨⍳18\n⎕FDROP 2 2\n(1 3⍴0 ¯1 0) ⎕FSTAC 2\n'j3' (⎕FCREATE⍠'J' 3) 3\n'x' ⎕FAPPEND 3\n'tx' (⎕FCREATE⍠'B' 1) 4\n{}{⍵ ⎕FAPPEND 4}¨⍳3\n3320⌶ 5\n'y' ⎕FREPLACE 4 2\n'xv' ⎕XT 'v'\nv←(1 2)('abc' (2 2⍴⍳4))(0⍴⊂⍬)\n" | \
	  (cd $(FUZZ_BUILD)/cfile_seed && ASAN_OPTIONS=detect_leaks=0 ../tarvok >/dev/null 2>&1 || true)
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./cfile_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=20 cfile_found cfile_seed

	# JSON and XML: a format or option byte, then the text's characters as indices into the
	# target's alphabet (bytes from F0 up their own code points), seeded with a few documents.
	rm -rf $(FUZZ_BUILD)/json_seed $(FUZZ_BUILD)/xml_seed && mkdir -p $(FUZZ_BUILD)/json_seed $(FUZZ_BUILD)/json_found $(FUZZ_BUILD)/xml_seed $(FUZZ_BUILD)/xml_found
	printf '\000\000\006\041\006\005\002\016\004\044\036\042\042\003\001' > $(FUZZ_BUILD)/json_seed/obj
	printf '\001\002\016\004\017\027\022\030\033\020\004\034\035\036\030\003' > $(FUZZ_BUILD)/json_seed/arr
	printf '\002\000\006\046\011\047\006\005\000\006\041\006\005\040\041\042\043\030\001\001' > $(FUZZ_BUILD)/json_seed/null
	printf '\000\000\021\015\022\006\014\030\014\001\012\000\023\002\001\012\007\021\050\051\010\000\002\021\001' > $(FUZZ_BUILD)/xml_seed/nest
	printf '\001\000\003\012\015\021\003\001\000\004\005\005\023\005\005\001\000\021\001\007\011\012\031\032\010\000\002\021\001' > $(FUZZ_BUILD)/xml_seed/markup
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./json_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=96 -timeout=20 json_found json_seed
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./xml_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=96 -timeout=20 xml_found xml_seed
	# ⎕R/⎕S file streams' decoders: an encoding byte, a split byte, the file's bytes.
	mkdir -p $(FUZZ_BUILD)/rsfile_found
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./rsfile_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=64 -timeout=20 rsfile_found
	# Clipboard spreadsheet data: raw bytes, or a string of table pieces.
	mkdir -p $(FUZZ_BUILD)/spreadsheet_found
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./spreadsheet_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=128 -timeout=20 spreadsheet_found
	# The UTF-8, UTF-16 and Base64 coders against reference coders.
	mkdir -p $(FUZZ_BUILD)/utf_found
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./utf_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=256 -timeout=20 utf_found
	# Class scripts: UTF-8 lines, seeded with the scripts of tests/fuzz/fix_corpus.txt (lines joined by ¶).
	rm -rf $(FUZZ_BUILD)/fix_seed && mkdir -p $(FUZZ_BUILD)/fix_seed $(FUZZ_BUILD)/fix_found
	n=0; while IFS= read -r l; do n=$$((n+1)); printf '%s' "$$l" | sed 's/¶/\n/g' > $(FUZZ_BUILD)/fix_seed/fix-$$n; done < tests/fuzz/fix_corpus.txt
	cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./fix_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=1024 -timeout=20 fix_found fix_seed

test: test-release test-asan fuzz

$(BENCH_BUILD)/build.ninja:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVOK_BENCH=ON -DTARVOK_TESTS=OFF

bench: bootstrap $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS) || exit 1; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
