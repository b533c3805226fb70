; Parameter file of the host BBS (sample).
; The three settings of the white-pages server come before the host's keys:
; only the first eight counted keys are read.
;BBWPAG_DIR=WP\
;FWD_WP_TO_BBS=Q0HUB.#NRW.DEU.EU WP
;WP_FILE_TYPE=L
BB_SIGN=Q0BBS
BB_ADDR=Q0BBS
BB_HIER_ADDR=.#NRW.DEU.EU
BID_SIGN=Q0BBS
H_LOOKUP_FILE=HLOOKUP.DAT
MSG_FILE=MSG\MAIL.IDX
MSG_DIR=MSG\
SEND_WP_TO_BBS=Q0WPS
