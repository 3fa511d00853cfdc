# Homebrew formula for vt, built from source with CMake: installs vt, its manual page and its
# bash, zsh and fish completions.
#
# UNTESTED: it was written without a Mac at hand and has never been run by brew. Nor is there a
# published source archive yet: at release, set url to the archive, made for example with
#   git archive --prefix=vt-0.1.0/ -o vt-0.1.0.tar.gz HEAD
# and sha256 to its checksum (shasum -a 256 vt-0.1.0.tar.gz); then
#   brew install --build-from-source packaging/vantorel-vt.rb
class VantorelVt < Formula
  desc "Command-line client of the Vantorel app"
  homepage "https://example.invalid/vt"
  url "https://example.invalid/vt-0.1.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"

  depends_on "boost" => :build # Boost.JSON, used header-only: vt needs nothing at run time
  depends_on "cmake" => :build
  depends_on "ninja" => :build

  def install
    # vt alone: the demo app and the tests need more (Cairo, GoogleTest) and are not installed.
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DVT_TESTS=OFF", "-DVT_DEMO=OFF",
           *std_cmake_args
    system "cmake", "--build", "build", "--target", "vt", "vt_compressed_docs"
    system "cmake", "--install", "build"
  end

  def caveats
    <<~EOS
      This vt reaches a Vantorel app that is already running. It never starts the app: vt
      starts it only when vt itself lies in the app bundle (Vantorel.app/Contents/MacOS/vt).
    EOS
  end

  test do
    assert_predicate man1/"vt.1.gz", :exist?
    # No app on this socket, and none to start: vt gives up after its ten-second wait.
    output = shell_output("VT_MCP_SOCK=#{testpath}/none.sock #{bin}/vt tools 2>&1", 1)
    assert_match "Vantorel is not running and could not be opened.", output
  end
end
