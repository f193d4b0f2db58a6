#!/usr/bin/env bash
# A host for the end-to-end script test: a log-in dialogue, a menu, and a ZModem send of $1.
# Run by the modem simulator with standard input and output on the call.
file=$1

# Leave the terminal time to finish dialing before the first prompt.
sleep 1
printf '\r\nTest host ready.\r\n'

# Lines end in CR; the LF some terminals add is dropped.
readline() {
    IFS= read -r -d $'\r' "$1" || exit 1
    printf -v "$1" '%s' "${!1//$'\n'/}"
}

printf 'login: '
readline user
printf 'Password: '
readline password
if [ "$password" != "s3cret" ]; then
    printf '\r\nLogin incorrect\r\n'
    exit 1
fi
printf '\r\nWelcome %s\r\n' "$user"

while :; do
    printf 'menu> '
    readline choice
    case $choice in
    get)
        sz --zmodem -q "$file"
        # Whatever the receiver still sends after the transfer is skipped up to "done".
        while readline choice; do
            [[ $choice == *done ]] && break
        done
        printf '\r\nbye\r\n'
        exit 0
        ;;
    *)
        printf '\r\nunknown: %s\r\n' "$choice"
        ;;
    esac
done
