# Sourced by the package tests, which publish with the installed program: a test database and a
# publishing server on 127.0.0.1, the settings that reach them, and the check of what a run of
# `relatorio --ficha todas --ano 2018 --mes 3 --publicar` must leave. The caller defines pass,
# fail and the array pids (the servers to stop), and takes the database down with
# `pgserver down PG_DIR` when it ends.

# start_report_servers ROOT PG_DIR WORK: the database in PG_DIR (made by mktemp, so that its own
# user can enter it) and the FTP server serving WORK/ftp; sets db_port and ftp_port.
start_report_servers() {
    local root="$1" pg="$2" work="$3"
    local pgserver="$root/tests/fixtures/db/pgserver"
    "$pgserver" init "$pg"
    db_port="$("$pgserver" start "$pg" 0 --watch $$)"
    "$pgserver" load "$pg" quellar quellar-db >/dev/null
    mkdir -p "$work/ftp"
    QUELLAR_FTP_PASSWORD=quellar-ftp /usr/bin/python3 "$root/tests/fixtures/ftp/ftp_server.py" \
        --home "$work/ftp" --user quellar --make-upload-dir >"$work/ftp.port" 2>"$work/ftp.log" &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$work/ftp.port" ] && break; sleep 0.1; done
    ftp_port="$(head -1 "$work/ftp.port")"
}

# The settings file's lines for those servers.
report_settings() {
    printf '%s\n' DatabaseUser=quellar DatabasePassword=quellar-db FtpHost=127.0.0.1 "FtpPort=$ftp_port" \
        FtpUsername=quellar FtpPassword=quellar-ftp ViewerAddress=https://publica.example/quellar
}

# check_published_kinds OUT FOLDER LOG FTP_HOME: each kind's report is in the working folder FOLDER,
# on the server under the name printed on OUT (the command's standard output), and in the
# publication log LOG.
check_published_kinds() {
    local out="$1" folder="$2" log="$3" ftp="$4" kind name tab=$'\t'
    for kind in visita individual odontologia; do
        # The Windows program ends its lines with CR LF.
        name="$(tr -d '\r' <"$out" | sed -n "s|^$kind\thttps://publica\.example/quellar?f=\([0-9A-F-]\{36\}\)\$|\1|p")"
        if [ -s "$folder/relatorio-$kind.txt" ] && [ -n "$name" ] \
            && cmp -s "$folder/relatorio-$kind.txt" "$ftp/httpdocs/quellar/$name" \
            && [ -f "$log" ] && grep -q "$tab$kind${tab}2018-03$tab.*$tab$name$tab" "$log"; then
            pass "$kind: in the working folder, on the server under the printed name, and in the log"
        else
            fail "$kind: report, upload or log line missing: $(cat "$out")"
        fi
    done
}
